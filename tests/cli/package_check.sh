#!/usr/bin/env bash
# The Debian packages and what they install:
#   package_check.sh desktop DESKTOP_FILE
#   package_check.sh deb BUILD_DIR
#   package_check.sh clone SOURCE_DIR
# desktop: desktop-file-validate says nothing, not even a hint; the Keywords
# name the program.
# deb: CPack's .debs of the build tree, brennick-cli and brennick, hold
# between them what `cmake --install` lays out, each file in one of them;
# their Depends come from their own binaries' libraries, the command line's
# naming no toolkit; lintian finds no error, no warning and, but for what
# the build's flags cause, nothing to inform of (unneeded sections, spelling).
# clone: the same of what scripts/package makes in a fresh clone of SOURCE_DIR
# (its last commit), with the installs that scripts/package does itself.
# Exit 77: a tool is missing, or SOURCE_DIR is no git checkout.
set -euo pipefail
mode=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What each package must hold (under /).
cli_files=(
  usr/bin/brennick-cli usr/share/man/man1/brennick-cli.1.gz
  usr/share/bash-completion/completions/brennick-cli
  usr/share/brennick/1k.dat usr/share/brennick/25k.dat usr/share/brennick/500k.dat
  usr/share/doc/brennick-cli/README.md.gz usr/share/doc/brennick-cli/summary.schema.json
  usr/share/doc/brennick-cli/copyright usr/share/doc/brennick-cli/changelog.gz
)
window_files=(
  usr/bin/brennick usr/share/man/man1/brennick.1.gz usr/share/applications/brennick.desktop
  usr/share/icons/hicolor/scalable/apps/brennick.svg
  usr/share/doc/brennick/copyright usr/share/doc/brennick/changelog.gz
)
# lintian's informational tags that a package may draw: in a build without
# Debian's flags (deb), those of hardening; of scripts/package (clone), none.
lintian_may_inform="hardening-no-[a-z-]+"

# All the command line links, and the TLS library it opens: nothing of a desktop.
cli_may_depend=" libc6 libgcc-s1 libstdc++6 libnghttp2-14 libssl3 "

check_desktop() {
  command -v desktop-file-validate >/dev/null || exit 77
  local said
  said=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate refuses $1"
  [ -z "$said" ] || fail "desktop-file-validate: $said"
  # Found by the program's own name in a desktop's search.
  grep -qE '^Keywords=(.*;)?brennick;' "$1" || fail "the Keywords of $1 lack brennick"
}

need() {
  for tool in "$@"; do command -v "$tool" >/dev/null || exit 77; done
}

depends_names() {  # DEB: the package names of its Depends, one a line
  dpkg-deb -f "$1" Depends | sed 's/, /\n/g' | sed 's/ .*//'
}

check_package() {  # DEB PACKAGE FILES...
  local deb=$1 package=$2
  shift 2
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not $package"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$work/$package.files"
  for path in "$@"; do
    grep -qxF "$path" "$work/$package.files" || fail "$package lacks /$path"
  done
  while read -r path; do
    [[ $path == usr/bin/* ]] || continue
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./$path" >"$work/binary"
    file "$work/binary" | grep -q ', stripped' || fail "/$path is not stripped"
  done <"$work/$package.files"
  local said
  said=$(lintian -I --tag-display-limit 0 "$deb" 2>/dev/null | grep -E '^[EWI]:' |
    grep -vE "^I: [^ ]+ ($lintian_may_inform)( |$)" || true)
  [ -z "$said" ] || fail "lintian: $said"
}

check_debs() {  # DEB_DIR BUILD_DIR
  local debs=$1 build=$2 cli_deb window_deb
  cli_deb=$(find "$debs" -maxdepth 1 -name 'brennick-cli_*.deb' -print -quit)
  window_deb=$(find "$debs" -maxdepth 1 -name 'brennick_*.deb' -print -quit)
  [ -n "$cli_deb" ] && [ -n "$window_deb" ] || { fail "no .deb of brennick-cli or brennick in $debs"; return; }
  check_package "$cli_deb" brennick-cli "${cli_files[@]}"
  check_package "$window_deb" brennick "${window_files[@]}"

  local both
  both=$(comm -12 "$work/brennick-cli.files" "$work/brennick.files")
  [ -z "$both" ] || fail "in both packages: $both"
  DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
  (cd "$work/root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/install.files"
  sort -u "$work/brennick-cli.files" "$work/brennick.files" >"$work/deb.files"
  diff -u "$work/install.files" "$work/deb.files" >&2 ||
    fail "the packages and 'cmake --install' lay out different trees"

  local library
  for library in libc6 libstdc++6 libnghttp2-14 libssl3; do
    depends_names "$cli_deb" | grep -qxF "$library" ||
      fail "brennick-cli's Depends lacks $library: $(dpkg-deb -f "$cli_deb" Depends)"
  done
  while read -r library; do
    # A sanitized test build links the sanitizers' runtimes.
    [[ $library =~ ^lib(a|ub|t)san[0-9]+$ ]] && continue
    [[ $cli_may_depend == *" $library "* ]] ||
      fail "brennick-cli depends on $library, which the command line does not need"
  done < <(depends_names "$cli_deb")
  for library in libqt6widgets6 libssl3; do
    depends_names "$window_deb" | grep -qxF "$library" ||
      fail "brennick's Depends lacks $library: $(dpkg-deb -f "$window_deb" Depends)"
  done
}

case $mode in
  desktop) check_desktop "$2" ;;
  deb)
    need cpack dpkg-deb dpkg-shlibdeps lintian file
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cpack -G DEB -B "$work/deb" --config "$2/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    [ "$failures" -ne 0 ] || check_debs "$work/deb" "$2"
    ;;
  clone)
    need git lintian
    git -C "$2" rev-parse --git-dir >/dev/null 2>&1 || exit 77
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    lintian_may_inform="no tag"
    git clone --quiet "$2" "$work/clone"
    if debs=$("$work/clone/scripts/package" 2>"$work/package.log"); then
      [ "$(wc -l <<<"$debs")" -eq 2 ] || fail "scripts/package printed: $debs"
      check_debs "$work/clone/build-package" "$work/clone/build-package"
    else
      cat "$work/package.log" >&2
      fail "scripts/package failed in a fresh clone"
    fi
    ;;
  *)
    echo "usage: package_check.sh desktop FILE | deb BUILD_DIR | clone SOURCE_DIR" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "ok"
