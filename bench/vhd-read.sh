#!/usr/bin/env bash
# bench/vhd-read.sh [WORKDIR]
# Read throughput of a 1 GiB image chain (a full image and one differencing file) through `resurgo-cli vhd-cat`,
# for plain, LZ4 and AES-256 with LZ4 blocks, against `qemu-img convert -f vpc -O raw` of a plain dynamic VHD
# with the same content, measured in the same run. Each conversion runs twice and the second (warm page cache)
# time counts, so the figures compare decoding work rather than the disk. Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
work=${1:-$(mktemp -d /tmp/resurgo-bench-XXXXXX)}
trap 'rm -rf "$work"' EXIT
export RESURGO_PASSWORD=bench-Passw0rd

# 1 GiB disk: per MiB, in turn random bytes, text-like runs, zeros and a mix; then a version with 4000 changed
# 4 KiB pieces for the differencing file.
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
random.seed(5)
mib = 1 << 20
with open(f"{work}/v0.raw", "wb") as out:
    for i in range(1024):
        kind = i % 4
        if kind == 0:
            chunk = os.urandom(mib)
        elif kind == 1:
            chunk = b"".join(b"resurgo recovery console block %08d\n" % n for n in range(i * 27000, (i + 1) * 27000))[:mib]
        elif kind == 2:
            chunk = bytes(mib)
        else:
            chunk = os.urandom(mib // 2) + bytes(mib // 2)
        assert len(chunk) == mib
        out.write(chunk)
os.system(f"cp {work}/v0.raw {work}/v1.raw")
with open(f"{work}/v1.raw", "r+b") as out:
    for _ in range(4000):
        out.seek(random.randrange(0, 1024 * mib // 4096) * 4096)
        out.write(os.urandom(4096))
PY

mkdir -p "$work/plain" "$work/lz4" "$work/aes-lz4" "$work/qemu"
$bin/resurgo-image-writer --no-listing --out "$work/plain" "$work/v0.raw" "$work/v1.raw" >/dev/null
$bin/resurgo-image-writer --no-listing --out "$work/lz4" --compression lz4 "$work/v0.raw" "$work/v1.raw" >/dev/null
$bin/resurgo-image-writer --no-listing --out "$work/aes-lz4" --compression lz4 --cipher 5 "$work/v0.raw" \
    "$work/v1.raw" >/dev/null
$bin/resurgo-image-writer --no-listing --out "$work/qemu" "$work/v1.raw" >/dev/null  # one plain dynamic VHD
expected=$(sha256sum <"$work/v1.raw" | cut -d' ' -f1)

seconds() {  # runs "$@" twice, prints the second run's wall time
    local start end
    "$@" >/dev/null 2>&1
    rm -f "$work/out.raw"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' 
}
calc() { awk "BEGIN { print $1 }"; }
check() {
    [ "$(sha256sum <"$work/out.raw" | cut -d' ' -f1)" = "$expected" ] || { echo "$1: output differs" >&2; exit 1; }
    rm -f "$work/out.raw"
}

qemu=$(seconds qemu-img convert -f vpc -O raw "$work/qemu/Disk0.vhd" "$work/out.raw"); check qemu-img
printf '%-28s %8s %10s %18s\n' "reader" "seconds" "MiB/s" "qemu time / ours"
printf '%-28s %8.2f %10.0f %18s\n' "qemu-img convert (plain)" "$qemu" "$(calc "1024 / $qemu")" "1.00"
for variant in plain lz4 aes-lz4; do
    t=$(seconds $bin/resurgo-cli vhd-cat "$work/$variant/Disk0_1.vhd" -o "$work/out.raw"); check "$variant"
    printf '%-28s %8.2f %10.0f %18.2f\n' "vhd-cat chain ($variant)" "$t" "$(calc "1024 / $t")" \
        "$(calc "$qemu / $t")"
done
