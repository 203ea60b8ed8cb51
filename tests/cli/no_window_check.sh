#!/usr/bin/env bash
# The command line is a program of its own: it links no toolkit, and neither
# it nor what it shares with the window includes a header of the window's.
#   no_window_check.sh BRENNICK_CLI SOURCE_DIR
set -euo pipefail
cli=$1
source=$2
command -v ldd >/dev/null || exit 77
failures=0
libraries=$(ldd "$cli")
[ -n "$libraries" ] || { echo "FAIL: ldd lists nothing for $cli" >&2; exit 1; }
if grep -i 'libqt' <<<"$libraries" >&2; then
  echo "FAIL: brennick-cli links the toolkit" >&2
  failures=$((failures + 1))
fi
if grep -rnE '#include [<"](window/|Q[A-Za-z]+)' "$source/cli" "$source/front" >&2; then
  echo "FAIL: the command line includes the window's or the toolkit's headers" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
