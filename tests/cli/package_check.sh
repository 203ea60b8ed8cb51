#!/usr/bin/env bash
# The Debian package and what it installs:
#   package_check.sh desktop DESKTOP_FILE
#   package_check.sh deb BUILD_DIR
# desktop: desktop-file-validate says nothing, not even a hint.
# deb: CPack's .deb of the build tree holds what `cmake --install` lays out,
# its Depends come from the binaries' libraries, and lintian finds no error.
# Exit 77: a tool is missing.
set -euo pipefail
mode=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

check_desktop() {
  command -v desktop-file-validate >/dev/null || exit 77
  local said
  said=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate refuses $1"
  [ -z "$said" ] || fail "desktop-file-validate: $said"
}

check_deb() {
  local build=$1
  for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do command -v "$tool" >/dev/null || exit 77; done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; return; }
  local deb
  deb=$(find "$work/deb" -maxdepth 1 -name 'brennick_*.deb' -print -quit)
  [ -n "$deb" ] || { fail "cpack made no .deb"; return; }

  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$work/deb.files"
  for path in usr/bin/brennick usr/bin/brennick-cli usr/share/man/man1/brennick-cli.1.gz \
    usr/share/man/man1/brennick.1.gz usr/share/bash-completion/completions/brennick-cli \
    usr/share/applications/brennick.desktop usr/share/icons/hicolor/scalable/apps/brennick.svg \
    usr/share/doc/brennick/copyright usr/share/doc/brennick/changelog.gz; do
    grep -qxF "$path" "$work/deb.files" || fail "the package lacks /$path"
  done

  DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
  (cd "$work/root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/install.files"
  diff -u "$work/install.files" "$work/deb.files" >&2 ||
    fail "the package and 'cmake --install' lay out different trees"

  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libqt6widgets6 libstdc++6 libssl3; do
    sed 's/, /\n/g; s/ (/\n(/g' <<<"$depends" | grep -qxF "$library" ||
      fail "Depends lacks $library: $depends"
  done
  for binary in brennick brennick-cli; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/bin/$binary" >"$work/$binary"
    file "$work/$binary" | grep -q ', stripped' || fail "/usr/bin/$binary is not stripped"
  done

  local errors
  errors=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep '^E:' || true)
  [ -z "$errors" ] || fail "lintian: $errors"
}

case $mode in
  desktop) check_desktop "$2" ;;
  deb) check_deb "$2" ;;
  *)
    echo "usage: package_check.sh desktop FILE | deb BUILD_DIR" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "ok"
