#!/usr/bin/env bash
# Runs a program in a network namespace of its own, on a private X server
# with a window manager: whatever a window under test connects to, typed or
# not, is on that namespace's loopback.
#   private_network_display.sh PROGRAM [ARGS...]
set -euo pipefail

missing() {
  echo "$1" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77  # skipped
}

if [ -z "${BRENNICK_IN_PRIVATE_NETWORK:-}" ]; then
  [ "$(id -u)" -eq 0 ] || missing "a private network namespace needs root"
  command -v unshare >/dev/null || missing "missing unshare"
  exec env BRENNICK_IN_PRIVATE_NETWORK=1 unshare --net "$0" "$@"
fi
for tool in ip Xvfb openbox xprop xdotool; do
  command -v "$tool" >/dev/null || missing "missing $tool"
done
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and names it on the pipe once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 20 number <"$work/display"
export DISPLAY=":$number"

# Windows go up once the manager holds the screen, which it says on the
# root window: the spy reports it as it happens.
exec 4< <(exec timeout 20 xprop -spy -root 2>&1)
pids+=($!)
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
if ! grep -m1 -q "^_NET_SUPPORTING_WM_CHECK(WINDOW): window id" <&4; then
  echo "openbox did not take the screen:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
exec 4<&-

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
