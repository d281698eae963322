#!/usr/bin/env bash
# Cost of verification: resurgo-cli restore-vhd of a 1 GiB VHD chain (full image plus one increment; plain blocks,
# and AES-256 with LZ4) onto a loop device, against `resurgo-cli verify` of the same chain and device (the read-back
# of --verify, past the page cache, compared with the chain read again), and `restore-vhd --verify` (both in one).
# The restore's time includes the `sync` that puts its data on the device. Prints the best of RUNS (default 3)
# rounds in which the commands take turns, and the ratio verify / restore of the same chain.
#
# Usage: bench/verify-cost.sh [BUILD_DIR]   (root; needs losetup)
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
declare -A chain
chain[plain]=$("$build/bin/resurgo-image-writer" --out "$work/plain" --no-listing "$work/v0.raw" "$work/v1.raw")
chain[aes-lz4]=$("$build/bin/resurgo-image-writer" --out "$work/aes-lz4" --no-listing --compression lz4 --cipher 5 \
  "$work/v0.raw" "$work/v1.raw")
rm "$work/v0.raw"
truncate -s ${size_mib}M "$work/target.raw"
loop=$(losetup -f --show "$work/target.raw")
cli="$build/bin/resurgo-cli"

seconds() {  # runs the command and syncs; prints the wall time, fails when the command fails
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 && sync
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
declare -A best
keep_best() {
  if [ -z "${best[$1]:-}" ] || [ "$(echo "$2 < ${best[$1]}" | bc -l)" = 1 ]; then best[$1]=$2; fi
}

for variant in plain aes-lz4; do  # warm the page cache with the chains, check the result once
  "$cli" restore-vhd "${chain[$variant]}" --target "$loop" --verify >/dev/null 2>&1
  cmp -s "$loop" "$work/v1.raw" || { echo "restore-vhd ($variant): result differs" >&2; exit 1; }
done
for ((round = 0; round < runs; round++)); do
  for variant in plain aes-lz4; do
    keep_best "restore $variant" "$(seconds "$cli" restore-vhd "${chain[$variant]}" --target "$loop")"
    keep_best "verify $variant" "$(seconds "$cli" verify "${chain[$variant]}" --target "$loop")"
    keep_best "restore --verify $variant" "$(seconds "$cli" restore-vhd "${chain[$variant]}" --target "$loop" --verify)"
  done
done
printf '%-10s %12s %12s %20s %26s\n' "chain" "restore (s)" "verify (s)" "restore --verify (s)" "ratio verify / restore"
for variant in plain aes-lz4; do
  printf '%-10s %12.2f %12.2f %20.2f %26.2f\n' "$variant" "${best[restore $variant]}" "${best[verify $variant]}" \
    "${best[restore --verify $variant]}" "$(echo "${best[verify $variant]} / ${best[restore $variant]}" | bc -l)"
done
