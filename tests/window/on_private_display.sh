#!/usr/bin/env bash
# Runs a window test program on a private X server with a window manager,
# inside a network namespace of its own, so that whatever its window
# connects to is on that namespace's loopback:
#   on_private_display.sh PROGRAM [ARGS...]
# Listing a program's tests needs neither: it runs as it is.
set -euo pipefail
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec env QT_QPA_PLATFORM=offscreen "$@"
done

skip() {
  echo "$1" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77  # skipped
}

if [ -z "${BRENNICK_PRIVATE_NETWORK:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "a private network namespace needs root"
  command -v unshare >/dev/null || skip "missing unshare"
  exec env BRENNICK_PRIVATE_NETWORK=1 unshare -n "$0" "$@"
fi
for tool in Xvfb openbox xprop xdotool ip; do
  command -v "$tool" >/dev/null || skip "missing $tool"
done
ip link set lo up

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and names it on the pipe once it listens.
# Servers that start at the same time compile their keymaps into the same
# place and may fail: one starts at a time.
mkfifo "$work/display"
exec 5>"${TMPDIR:-/tmp}/brennick-xvfb.lock"
flock -w 60 5
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" 5>&- &
xvfb_pid=$!
if ! read -r -t 20 number <"$work/display"; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
exec 5>&-
export DISPLAY=":$number"

# Windows are shown once the manager has taken the screen: it names
# itself on the root window, which the spy reports as it happens.
exec 4< <(exec timeout 20 xprop -spy -root 2>&1)
spy_pid=$!
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
if ! grep -m1 -q "^_NET_SUPPORTING_WM_CHECK(WINDOW): window id" <&4; then
  echo "openbox did not take the screen:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
kill "$spy_pid" 2>/dev/null || true
exec 4<&-

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
