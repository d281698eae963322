#!/usr/bin/env bash
# Whole-disk restore speed: resurgo-cli restore-vhd of a 1 GiB VHD chain (full image plus one increment, our
# 512 KiB-block variant; plain blocks, and AES-256 with LZ4) onto a loop device, against
# `qemu-img convert -f vpc -O raw` of a plain dynamic VHD with the same content onto the same device. Both read
# a warm page cache and end with their data on the device (sync). Prints the best of RUNS (default 3) rounds in
# which the commands take turns, and the ratio (ours / qemu-img; below 1 is faster than qemu-img).
# BASELINE=DIR also times DIR/resurgo-cli (an earlier build) in the same rounds. The plain chain is also restored
# with --zero-unallocated, which writes the unallocated quarter as zeros too.
#
# Usage: bench/restore-vs-qemu.sh [BUILD_DIR]   (root; needs qemu-img and losetup)
set -euo pipefail
build=$(realpath "${1:-$(dirname "$0")/../build}")
runs=${RUNS:-3}
work=$(mktemp -d /tmp/resurgo-bench-XXXXXX)
loop=""
cleanup() {
  if [ -n "$loop" ]; then losetup -d "$loop"; fi  # only the device this script attached
  rm -rf "$work"
}
trap cleanup EXIT
export RESURGO_PASSWORD=bench-Passw0rd

size_mib=1024
# Three quarters of the disk hold data, the rest stays zero (unallocated in both images).
dd if=/dev/urandom of="$work/v0.raw" bs=1M count=$((size_mib * 3 / 4)) status=none
truncate -s ${size_mib}M "$work/v0.raw"
cp --sparse=always "$work/v0.raw" "$work/v1.raw"
dd if=/dev/urandom of="$work/v1.raw" bs=1M count=64 seek=128 conv=notrunc status=none
mkdir "$work/plain" "$work/aes-lz4"
plain=$("$build/bin/resurgo-image-writer" --out "$work/plain" --no-listing "$work/v0.raw" "$work/v1.raw")
aes=$("$build/bin/resurgo-image-writer" --out "$work/aes-lz4" --no-listing --compression lz4 --cipher 5 \
  "$work/v0.raw" "$work/v1.raw")
qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$work/v1.raw" "$work/plain.vhd"
rm "$work/v0.raw"

truncate -s ${size_mib}M "$work/target.raw"
loop=$(losetup -f --show "$work/target.raw")

declare -A command
names=("qemu-img convert (plain)")
command["qemu-img convert (plain)"]="qemu-img convert -n -f vpc -O raw $work/plain.vhd $loop"
for variant in plain aes-lz4; do
  chain=$plain
  [ "$variant" = aes-lz4 ] && chain=$aes
  if [ -n "${BASELINE:-}" ]; then
    names+=("baseline restore-vhd ($variant)")
    command["baseline restore-vhd ($variant)"]="$BASELINE/resurgo-cli restore-vhd $chain --target $loop"
  fi
  names+=("restore-vhd ($variant)")
  command["restore-vhd ($variant)"]="$build/bin/resurgo-cli restore-vhd $chain --target $loop"
done
# Zeroing what the image does not hold makes the disk the image whatever it held before, as qemu-img's does.
names+=("restore-vhd (plain, zero-unalloc)")
command["restore-vhd (plain, zero-unalloc)"]="$build/bin/resurgo-cli restore-vhd $plain --target $loop --zero-unallocated"
seconds() {  # runs the named command and syncs; prints the wall time
  local start end
  start=$(date +%s.%N)
  ${command[$1]} >/dev/null 2>&1 && sync
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# Warm every source, and check that each command gives the same disk (the zeroing one on a disk full of noise).
for name in "${names[@]}"; do
  fill=/dev/zero
  [[ "$name" == *zero-unalloc* ]] && fill=/dev/urandom
  dd if=$fill of="$loop" bs=1M count=$size_mib status=none && sync
  seconds "$name" >/dev/null
  cmp -s "$loop" "$work/v1.raw" || { echo "$name: result differs" >&2; exit 1; }
done

declare -A best
for ((round = 0; round < runs; round++)); do
  for name in "${names[@]}"; do
    t=$(seconds "$name")
    if [ -z "${best[$name]:-}" ] || [ "$(echo "$t < ${best[$name]}" | bc -l)" = 1 ]; then best[$name]=$t; fi
  done
done
qemu=${best["qemu-img convert (plain)"]}
printf '%-34s %8s %24s\n' "command (best of $runs)" "seconds" "ratio (ours / qemu-img)"
for name in "${names[@]}"; do
  printf '%-34s %8.2f %24.2f\n' "$name" "${best[$name]}" "$(echo "${best[$name]} / $qemu" | bc -l)"
done
