#!/usr/bin/env bash
# Opens the window program under a private X server, checks its title, size
# and class, and saves a screenshot: window_on_display.sh PROGRAM OUT.png
set -euo pipefail
program=$1
out=$2
for tool in Xvfb xdotool xwininfo xprop import; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77  # skipped
  fi
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and names it on the pipe once it listens.
# Servers that start at the same time compile their keymaps into the same
# place and may fail: one starts at a time (as on_private_display.sh does).
mkfifo "$work/display"
exec 5>"${TMPDIR:-/tmp}/brennick-xvfb.lock"
flock -w 60 5
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" 5>&- &
xvfb_pid=$!
read -r -t 20 number <"$work/display"
exec 5>&-
export DISPLAY=":$number"

# A settings store of its own: the window opens with its design values.
XDG_CONFIG_HOME="$work/config" "$program" 2>"$work/program.log" &
app_pid=$!
id=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brennick 4\.4\.0$' | head -1)

title=$(xprop -id "$id" WM_NAME | sed -n 's/^WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
class=$(xprop -id "$id" WM_CLASS)
size=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
failed=0
[ "$title" = "Brennick 4.4.0" ] || { echo "title: '$title'" >&2; failed=1; }
case "$class" in *'"Dravelin"'*) ;; *) echo "class: $class" >&2; failed=1 ;; esac
[ "$size" = "352x370" ] || { echo "size: $size" >&2; failed=1; }

# Let the window paint before it is photographed: a round trip through the
# server after the first expose.
timeout 20 xdotool search --sync --onlyvisible --name '^Brennick 4\.4\.0$' >/dev/null
mkdir -p "$(dirname "$out")"
import -window "$id" "$out"
echo "window $id: '$title', $class, $size; screenshot $out"
exit "$failed"
