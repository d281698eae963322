#!/usr/bin/env bash
# scripts/run-display starts the console's window manager before its program and stops it with the program: while
# the program runs, a window manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK) and its process
# (_OPENBOX_PID) runs; afterwards that process is gone.
#     window-manager-test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
runner=
finish() {
  touch "$work/release"
  if [ -n "$runner" ]; then wait "$runner" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "window-manager-test: $*" >&2
  sed 's/^/  run-display: /' "$work/out" >&2 || true
  exit 1
}

for number in $(seq 40 99); do
  [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
done

# The program notes the window manager's check window and its process, then waits until the test releases it.
RESURGO_VNC_DISPLAY=":$number" "$source_dir/scripts/run-display" sh -c '
  window="$(xprop -root _NET_SUPPORTING_WM_CHECK | sed -n "s/.*window id # //p")"
  [ -n "$window" ] && { xprop -id "$window" _NET_WM_NAME; xprop -root _OPENBOX_PID; } >"$0/manager.tmp"
  mv "$0/manager.tmp" "$0/manager"
  while [ ! -e "$0/release" ]; do sleep 0.1; done' "$work" >"$work/out" 2>&1 &
runner=$!
for _ in $(seq 1 300); do
  [ -e "$work/manager" ] && break
  kill -0 "$runner" 2>/dev/null || fail "ended before its program ran"
  sleep 0.1
done
[ -s "$work/manager" ] || fail "no window manager announces itself on the display"
grep -q '_NET_WM_NAME.*"Openbox"' "$work/manager" || fail "unexpected window manager: $(cat "$work/manager")"
pid="$(sed -n 's/^_OPENBOX_PID(CARDINAL) = //p' "$work/manager")"
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || fail "the window manager's process ($pid) does not run"

touch "$work/release"
wait "$runner" || fail "ended with status $?"
runner=
! kill -0 "$pid" 2>/dev/null || fail "the window manager ($pid) still runs after the program ended"
echo "window-manager-test: passed"
