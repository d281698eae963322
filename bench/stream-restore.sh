#!/usr/bin/env bash
# bench/stream-restore.sh [WORKDIR]
# A streamed restore of a 1 GiB disk from resurgo-backup-server over loopback onto a loop device through
# `resurgo-cli stream-restore`, for block types plain, 4 (LZ4) and 6 (LZ4, then AES-256-CBC), against the tool
# pipeline socat -> openssl enc -d -> lz4 -d -> dd carrying the same data (encoded beforehand), and against the
# device's durable write limit (dd of the raw disk from the page cache with conv=fsync, through the page cache
# and with direct writes; the faster counts), all in the same run. Ours runs twice per block type: with the
# server encoding the blocks while it streams, and with the server started with --preencode (the blocks encoded
# before the restore, as the pipeline's are). Every command ends when its data is durable on the device. The
# target's blocks were written before every run (warm), and the best of three runs counts. Also reports the
# client's peak memory. Then, for block types plain and 6, the restore with --zero-unallocated against the default
# onto the same target, taking turns (best of three each), after checking that --zero-unallocated turns a
# random-filled target into the source disk. Needs root and a build; RESURGO_BIN=DIR takes resurgo-cli and
# resurgo-backup-server from DIR instead of build/bin (to compare builds).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${RESURGO_BIN:-$PWD/build/bin}
work=${1:-$(mktemp -d /tmp/resurgo-bench-XXXXXX)}
password='bench-Str3am'
code='BENCH-CODE'
loop=""
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    [ -n "$loop" ] && losetup -d "$loop" || true
    rm -rf "$work"
}
trap cleanup EXIT

# 1 GiB disk: per MiB, in turn random bytes, text lines, half random and half zeros, text lines. The zero halves
# are blocks the image does not hold: the server does not stream them, the pipeline carries them.
for i in $(seq 0 1023); do
    case $((i % 4)) in
        0) head -c 1048576 /dev/urandom ;;
        2) head -c 524288 /dev/urandom; head -c 524288 /dev/zero ;;
        *) awk -v i="$i" 'BEGIN {
               for (j = 0; n < 1048576; j++) {
                   line = sprintf("resurgo bench disk MiB %06d line %06d\n", i, j)
                   if (n + length(line) > 1048576) line = substr(line, 1, 1048576 - n)
                   printf "%s", line
                   n += length(line)
               }
           }' ;;
    esac
done > "$work/disk.raw"
mkdir -p "$work/sets/bench"
"$PWD/build/bin/resurgo-image-writer" --out "$work/sets/bench" "$work/disk.raw" >/dev/null
echo "$code" > "$work/code"
truncate -s 1G "$work/target.img"
loop=$(losetup -f --show "$work/target.img")
dd if="$work/disk.raw" of="$loop" bs=4M conv=fsync status=none  # warm: every target block written once

# The stream key as the client derives it: the password filled to 32 characters from the fill text.
fill='zmnbqweg:plokmijn$uhbygv`tfcrdx#eszwaqx$plmokn%ijuhbygt:'
key=$(printf '%s%s' "$password" "${fill:${#password}:$((32 - ${#password}))}" | xxd -p -c 64)
iv=3a915ec427b86df03a915ec427b86df0
lz4 -1 -q -c "$work/disk.raw" > "$work/disk.lz4"
openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/disk.lz4" -out "$work/disk.lz4.aes"

seconds() { # command... : wall seconds of the command
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
best() { # three runs of a command, the shortest wall time
    local a b c
    a=$(seconds "$@")
    b=$(seconds "$@")
    c=$(seconds "$@")
    printf '%s\n%s\n%s\n' "$a" "$b" "$c" | sort -n | head -1
}

start_server() { # OPTIONS... : the server for the configuration in server.conf
    rm -f "$work/port"
    "$bin/resurgo-backup-server" --root "$work/sets" --config "$work/server.conf" --port 0 \
        --port-file "$work/port" "$@" 2>/dev/null &
    server=$!
    for _ in $(seq 1200); do [ -s "$work/port" ] && break; sleep 0.05; done
}
stop_server() {
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=""
}
restore() { # OPTIONS...
    (cd "$work" && /usr/bin/time -f '%M' -o "$work/rss" "$bin/resurgo-cli" stream-restore \
        --server "127.0.0.1:$(cat "$work/port")" --restore-point 0 --disk 0 --target "$loop" \
        --code-file "$work/code" "$@" 2>"$work/cli.log")
}
peer() { # FILE DECODE... : socat serves FILE; the client pipes it through DECODE into dd
    local file=$1
    shift
    socat -u "FILE:$file" TCP-LISTEN:0,bind=127.0.0.1,reuseaddr 2>/dev/null &
    local pid=$!
    local port=""
    for _ in $(seq 100); do
        port=$(ss -ltnpH 2>/dev/null | awk -v p="pid=$pid," '$0 ~ p {split($4, a, ":"); print a[2]}')
        [ -n "$port" ] && break
        sleep 0.05
    done
    socat -u "TCP:127.0.0.1:$port" STDOUT | "$@" | dd of="$loop" bs=1M iflag=fullblock conv=fsync status=none
    wait "$pid" || true
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cached=$(best dd if="$work/disk.raw" of="$loop" bs=4M conv=fsync status=none)
direct=$(best dd if="$work/disk.raw" of="$loop" bs=4M oflag=direct conv=fsync status=none)
limit=$(printf '%s\n%s\n' "$cached" "$direct" | sort -n | head -1)
usage=$("$bin/resurgo-backup-server" --help 2>&1 || true)
case $usage in *--preencode*) preencode=yes ;; *) preencode=no ;; esac

printf '| block type | server | ours (s) | pipeline (s) | speed ours / pipeline | speed ours / durable limit | client peak RSS |\n'
printf '|---|---|---|---|---|---|---|\n'
for type in plain 4 6; do
    printf 'auth-code = %s\nbuild-number = 912\nblock-type = %s\nstream-password = %s\n' "$code" "$type" \
        "$password" > "$work/server.conf"
    case $type in
        plain) pipe=$(best peer "$work/disk.raw" cat) ;;
        4) pipe=$(best peer "$work/disk.lz4" lz4 -d -q -c) ;;
        6) pipe=$(best peer "$work/disk.lz4.aes" sh -c "openssl enc -d -aes-256-cbc -K $key -iv $iv | lz4 -d -q -c") ;;
    esac
    cmp -s "$loop" "$work/disk.raw" || { echo "the pipeline ($type) did not restore the disk" >&2; exit 1; }
    for mode in live beforehand; do
        [ "$mode" = beforehand ] && [ "$preencode" = no ] && continue
        if [ "$mode" = live ]; then start_server; label='encodes while streaming'; else
            start_server --preencode; label='encoded beforehand'; fi
        ours=$(best restore)
        cmp -s "$loop" "$work/disk.raw" || { echo "stream-restore ($type) did not restore the disk:" >&2; cat "$work/cli.log" >&2; exit 1; }
        stop_server
        printf '| %s | %s | %.2f | %.2f | %s | %s | %d MiB |\n' "$type" "$label" "$ours" "$pipe" \
            "$(ratio "$pipe" "$ours")" "$(ratio "$limit" "$ours")" $(($(cat "$work/rss") / 1024))
    done
done
printf '\ndurable write limit (dd conv=fsync of the raw disk from the page cache): %.2f s for 1 GiB (through the page cache %.2f s, direct writes %.2f s)\n' \
    "$limit" "$cached" "$direct"

cli_usage=$("$bin/resurgo-cli" 2>&1 || true)
case $cli_usage in *--zero-unallocated*) ;; *) exit 0 ;; esac
printf '\n| block type | server | default (s) | --zero-unallocated (s) | time with / without |\n|---|---|---|---|---|\n'
for type in plain 6; do
    printf 'auth-code = %s\nbuild-number = 912\nblock-type = %s\nstream-password = %s\n' "$code" "$type" \
        "$password" > "$work/server.conf"
    if [ "$preencode" = yes ]; then start_server --preencode; label='encoded beforehand'; else
        start_server; label='encodes while streaming'; fi
    head -c 1G /dev/urandom | dd of="$loop" bs=4M iflag=fullblock conv=fsync status=none
    restore --zero-unallocated
    cmp -s "$loop" "$work/disk.raw" || { echo "stream-restore --zero-unallocated ($type) did not restore the disk:" >&2; cat "$work/cli.log" >&2; exit 1; }
    plain_runs=""
    zero_runs=""
    for _ in 1 2 3; do
        plain_runs="$plain_runs $(seconds restore)"
        zero_runs="$zero_runs $(seconds restore --zero-unallocated)"
    done
    stop_server
    without=$(printf '%s\n' $plain_runs | sort -n | head -1)
    with=$(printf '%s\n' $zero_runs | sort -n | head -1)
    printf '| %s | %s | %.2f | %.2f | %s |\n' "$type" "$label" "$without" "$with" "$(ratio "$with" "$without")"
done
