#!/usr/bin/env bash
# Whole-disk restore speed: resurgo-cli restore-vhd of a 1 GiB VHD chain (full image plus one increment, our
# 512 KiB-block variant) onto a loop device, against `qemu-img convert -f vpc -O raw` of a plain dynamic VHD
# with the same content onto the same device. Both read a warm page cache and end with their data on the
# device (sync). Prints both times and the ratio (ours / qemu-img; below 1 is faster than qemu-img).
#
# Usage: bench/restore-vs-qemu.sh [BUILD_DIR]   (root; needs qemu-img and losetup)
set -euo pipefail
build=$(realpath "${1:-$(dirname "$0")/../build}")
work=$(mktemp -d /tmp/resurgo-bench-XXXXXX)
loop=""
cleanup() {
  if [ -n "$loop" ]; then losetup -d "$loop"; fi  # only the device this script attached
  rm -rf "$work"
}
trap cleanup EXIT

size_mib=1024
# Three quarters of the disk hold data, the rest stays zero (unallocated in both images).
dd if=/dev/urandom of="$work/v0.raw" bs=1M count=$((size_mib * 3 / 4)) status=none
truncate -s ${size_mib}M "$work/v0.raw"
cp --sparse=always "$work/v0.raw" "$work/v1.raw"
dd if=/dev/urandom of="$work/v1.raw" bs=1M count=64 seek=128 conv=notrunc status=none
mkdir "$work/chain"
chain=$("$build/bin/resurgo-image-writer" --out "$work/chain" --no-listing "$work/v0.raw" "$work/v1.raw")
qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$work/v1.raw" "$work/plain.vhd"
rm "$work/v0.raw"

truncate -s ${size_mib}M "$work/target.raw"
loop=$(losetup -f --show "$work/target.raw")

run_ours() { "$build/bin/resurgo-cli" restore-vhd "$chain" --target "$loop" >/dev/null 2>&1 && sync; }
run_qemu() { qemu-img convert -n -f vpc -O raw "$work/plain.vhd" "$loop" && sync; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }

# Warm both sources, and check that both give the same disk.
run_ours; cmp -s "$loop" "$work/v1.raw" || { echo "restore-vhd result differs" >&2; exit 1; }
run_qemu; cmp -s "$loop" "$work/v1.raw" || { echo "qemu-img result differs" >&2; exit 1; }

# Alternate the two, three runs each, and keep the best of each.
ours=(); qemu=()
for _ in 1 2 3; do
  ours+=("$(seconds run_ours)")
  qemu+=("$(seconds run_qemu)")
done
best_ours=$(printf '%s\n' "${ours[@]}" | sort -g | head -1)
best_qemu=$(printf '%s\n' "${qemu[@]}" | sort -g | head -1)
printf 'resurgo-cli restore-vhd: %.2f s\nqemu-img convert:        %.2f s\nratio (ours / qemu-img): %.2f\n' \
  "$best_ours" "$best_qemu" "$(awk -v a="$best_ours" -v b="$best_qemu" 'BEGIN { print a / b }')"
