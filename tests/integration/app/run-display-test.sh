#!/usr/bin/env bash
# scripts/run-display, as scripts/run uses it without a display: VNC listens on 127.0.0.1 only and lets in only
# the session's password, the X display refuses clients without the cookie that the program gets, and the
# private runtime folder holding both is removed when the program ends.
#     run-display-test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
runner=
finish() {
  [ -e "$work/release" ] || touch "$work/release"
  if [ -n "$runner" ]; then wait "$runner" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "run-display-test: $*" >&2
  sed 's/^/  run-display: /' "$work/out" >&2 || true
  exit 1
}

for number in $(seq 40 99); do
  [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
done
port=$((5900 + number))

# The program notes its cookie file and whether it reaches its display, then waits until the test releases it.
RESURGO_VNC_DISPLAY=":$number" "$source_dir/scripts/run-display" sh -c '
  xdpyinfo >/dev/null && touch "$0/reached"
  echo "$XAUTHORITY" >"$0/xauthority"
  while [ ! -e "$0/release" ]; do sleep 0.1; done' "$work" >"$work/out" 2>&1 &
runner=$!
for _ in $(seq 1 300); do
  [ -s "$work/xauthority" ] && break
  kill -0 "$runner" 2>/dev/null || fail "ended before its program ran"
  sleep 0.1
done
[ -s "$work/xauthority" ] || fail "its program did not run within 30 s"
[ -e "$work/reached" ] || fail "the program cannot reach its own display"

runtime="$(dirname "$(cat "$work/xauthority")")"
[ "$(stat -c %a "$runtime")" = 700 ] || fail "runtime folder $runtime is not private"
for file in "$runtime"/*; do
  [ "$(stat -c %a "$file")" = 600 ] || fail "$file is not private"
done

listeners="$(ss -Hltn "sport = :$port" | awk '{print $4}')"
[ "$listeners" = "127.0.0.1:$port" ] || fail "VNC listens on: $listeners"

if XAUTHORITY=/dev/null xdpyinfo -display ":$number" >/dev/null 2>&1; then
  fail "the display lets in a client without the cookie"
fi

password="$(sed -n 's/^VNC password for this session: //p' "$work/out")"
[ "${#password}" = 8 ] || fail "no session password printed"

# An RFB 3.8 handshake: the only security type offered is VNC authentication (2), whose answer is the server's
# challenge encrypted with DES under the password, each key byte bit-reversed.
vnc_login() {
  python3 - "$port" "$1" <<'PY'
import socket, struct, subprocess, sys

port, password = int(sys.argv[1]), sys.argv[2].encode()

def receive(sock, length):
    data = b""
    while len(data) < length:
        piece = sock.recv(length - len(data))
        if not piece:
            sys.exit("connection closed")
        data += piece
    return data

sock = socket.create_connection(("127.0.0.1", port), timeout=10)
receive(sock, 12)
sock.sendall(b"RFB 003.008\n")
types = list(receive(sock, receive(sock, 1)[0]))
if types != [2]:
    sys.exit(f"security types offered: {types}")
sock.sendall(bytes([2]))
challenge = receive(sock, 16)
key = bytes(int(f"{b:08b}"[::-1], 2) for b in password.ljust(8, b"\0")[:8])
answer = subprocess.run(["openssl", "enc", "-des-ecb", "-nopad", "-K", key.hex(), "-provider", "legacy",
                         "-provider", "default"], input=challenge, capture_output=True, check=True).stdout
sock.sendall(answer)
print("accepted" if struct.unpack(">I", receive(sock, 4))[0] == 0 else "refused")
PY
}
[ "$(vnc_login "wrong$password")" = refused ] || fail "VNC lets in a wrong password"
[ "$(vnc_login "$password")" = accepted ] || fail "VNC refuses the session password"

touch "$work/release"
wait "$runner" || fail "ended with status $?"
runner=
[ ! -e "$runtime" ] || fail "runtime folder $runtime is left behind"
[ -z "$(ss -Hltn "sport = :$port")" ] || fail "VNC still listens after the program ended"
echo "run-display-test: passed"
