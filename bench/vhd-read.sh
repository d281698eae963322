#!/usr/bin/env bash
# bench/vhd-read.sh [WORKDIR]
# Read throughput of a 1 GiB image chain (a full image and one differencing file) through `resurgo-cli vhd-cat`,
# for plain, LZ4 and AES-256 with LZ4 blocks, against `qemu-img convert -f vpc -O raw` of a plain dynamic VHD
# with the same content, measured in the same run. Every command runs once to warm the page cache, then
# RUNS times (default 5) in turn with the others; the best time counts, so the figures compare decoding work
# rather than the disk or the neighbours on a shared machine. Every output is checked against the raw disk.
# BASELINE=DIR also times DIR/resurgo-cli (an earlier build) in the same rounds. Needs a build in build/.
# A WORKDIR given is kept (and its images reused); without one a temporary folder is used and removed.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
runs=${RUNS:-5}
if [ $# -ge 1 ]; then
    work=$1
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/resurgo-bench-XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
export RESURGO_PASSWORD=bench-Passw0rd

if [ ! -f "$work/qemu/Disk0.vhd" ]; then
    # 1 GiB disk: per MiB, in turn random bytes, text-like runs, zeros and a mix; then a version with 4000
    # changed 4 KiB pieces for the differencing file.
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
fi
expected=$(sha256sum <"$work/v1.raw" | cut -d' ' -f1)

# The readers, by name; each writes $work/out.raw.
declare -A command
names=("qemu-img convert (plain)")
command["qemu-img convert (plain)"]="qemu-img convert -f vpc -O raw $work/qemu/Disk0.vhd $work/out.raw"
for variant in plain lz4 aes-lz4; do
    if [ -n "${BASELINE:-}" ]; then
        names+=("baseline vhd-cat ($variant)")
        command["baseline vhd-cat ($variant)"]="$BASELINE/resurgo-cli vhd-cat $work/$variant/Disk0_1.vhd -o $work/out.raw"
    fi
    names+=("vhd-cat chain ($variant)")
    command["vhd-cat chain ($variant)"]="$bin/resurgo-cli vhd-cat $work/$variant/Disk0_1.vhd -o $work/out.raw"
done

run() {  # runs the named reader, checks its output, prints its wall time
    local start end
    rm -f "$work/out.raw"
    start=$(date +%s.%N)
    ${command[$1]} >/dev/null 2>&1
    end=$(date +%s.%N)
    [ "$(sha256sum <"$work/out.raw" | cut -d' ' -f1)" = "$expected" ] || { echo "$1: output differs" >&2; exit 1; }
    rm -f "$work/out.raw"
    awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}

declare -A best
for name in "${names[@]}"; do run "$name" >/dev/null; done  # warm the page cache
for ((round = 0; round < runs; round++)); do
    for name in "${names[@]}"; do
        t=$(run "$name")
        if [ -z "${best[$name]:-}" ] || awk -v t="$t" -v b="${best[$name]}" 'BEGIN { exit !(t < b) }'; then
            best[$name]=$t
        fi
    done
done
qemu=${best["qemu-img convert (plain)"]}
printf '%-30s %8s %10s %18s\n' "reader (best of $runs)" "seconds" "MiB/s" "qemu time / ours"
for name in "${names[@]}"; do
    t=${best[$name]}
    printf '%-30s %8.2f %10.0f %18.2f\n' "$name" "$t" "$(awk -v t="$t" 'BEGIN { print 1024 / t }')" \
        "$(awk -v q="$qemu" -v t="$t" 'BEGIN { print q / t }')"
done
