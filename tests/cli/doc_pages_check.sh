#!/usr/bin/env bash
# The man pages and the bash completion against the help of the program:
#   doc_pages_check.sh man|completion BRENNICK_CLI DOC_FOLDER
# Every flag the help of a command lists is an item of brennick-cli(1), whose
# EXAMPLES are the helps' examples; the completion offers each flag after its
# command, and values after --opt= as after --opt. Exit 77: a tool is missing.
set -euo pipefail
mode=$1
cli=$2
folder=$3
commands=(smtp http merge report)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The flags of one command's help: each option line's names, "-o, --output" as two.
help_flags() {
  "$cli" "$1" --help | grep -oE '^  -[-A-Za-z0-9]+(, --[-a-z0-9]+)?' | tr -d ' ' | tr ',' '\n'
}

check_man() {
  command -v man >/dev/null || exit 77
  local page=$folder/brennick-cli.1 text warnings
  # ASCII, wide and without hyphenation: every flag on one line, as typed.
  text=$(LC_ALL=C MANWIDTH=200 man -l -P cat "$page")
  for command in "${commands[@]}"; do
    local flags
    flags=$(help_flags "$command")
    [ -n "$flags" ] || fail "'$command --help' lists no flags"
    for flag in $flags; do
      # An item's tag: the names at the item's indent, the value after a blank.
      if ! grep -qE "^ {7}(-[-A-Za-z0-9]+, )?$flag( |,|$)" <<<"$text"; then
        fail "$flag of '$command --help' is no item of brennick-cli(1)"
      fi
    done
  done
  for flag in $("$cli" --help | grep -oE -- '--version'); do
    grep -qE "^ {7}$flag( |$)" <<<"$text" || fail "$flag of '--help' is not in brennick-cli(1)"
  done
  # EXAMPLES: each command's help examples, in order, each line whole at 80 columns.
  local help_examples man_examples narrow
  help_examples=$(for command in "${commands[@]}"; do
    "$cli" "$command" --help | sed -n '/^examples:$/,/^$/p' | sed '1d;/^$/d;s/^ *//'
  done)
  man_examples=$(sed -n '/^EXAMPLES$/,/^[A-Z]/p' <<<"$text" | sed '1d;$d;/^$/d;s/^ *//')
  [ -n "$man_examples" ] || fail "brennick-cli(1) has no EXAMPLES"
  [ "$help_examples" = "$man_examples" ] ||
    fail "EXAMPLES of brennick-cli(1) differ from the help's: $(diff <(echo "$help_examples") <(echo "$man_examples"))"
  narrow=$(LC_ALL=C MANWIDTH=80 man -l -P cat "$page" | sed 's/^ *//')
  while read -r line; do
    [[ $line != brennick-cli* ]] || grep -qxF -- "$line" <<<"$narrow" ||
      fail "the example '$line' is broken at 80 columns"
  done <<<"$help_examples"
  for page in "$folder"/brennick-cli.1 "$folder"/brennick.1; do
    warnings=$(LC_ALL=C MANWIDTH=80 man --warnings -l -P cat "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
}

# What the completion offers for the words typed, the last being the one completed.
complete_words() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _brennick_cli
    printf "%s\n" "${COMPREPLY[@]}"' complete "$folder/brennick-cli.bash" brennick-cli "$@"
}

offers() {
  local want=$1
  shift
  grep -qxF -- "$want" <<<"$(complete_words "$@")" || fail "'brennick-cli $*<Tab>' does not offer $want"
}

refuses() {
  local unwanted=$1
  shift
  ! grep -qxF -- "$unwanted" <<<"$(complete_words "$@")" || fail "'brennick-cli $*<Tab>' offers $unwanted"
}

check_completion() {
  bash -n "$folder/brennick-cli.bash" || fail "the completion is not valid bash"
  if command -v shellcheck >/dev/null; then
    shellcheck -s bash "$folder/brennick-cli.bash" >&2 || fail "shellcheck finds faults in the completion"
  fi
  for command in "${commands[@]}" --help --version; do offers "$command" ""; done
  offers smtp sm
  refuses http sm
  for command in "${commands[@]}"; do
    for flag in $(help_flags "$command"); do offers "$flag" "$command" -; done
  done
  refuses --server http -

  files=$(mktemp -d)
  trap 'rm -rf "$files"' EXIT
  mkdir "$files/messages"
  : >"$files/one.jsonl"
  offers "$files/one.jsonl" smtp --file-a "$files/o"
  offers "$files/one.jsonl" report -o "$files/o"
  offers "$files/one.jsonl" merge "$files/o"
  offers "$files/messages" smtp --folder "$files/m"
  refuses "$files/one.jsonl" smtp --folder "$files/o"
  refuses "$files/one.jsonl" http --host "$files/o"
  offers csv smtp --out-format ""
  offers 1.3 http --tls-min ""
  # --opt=value, as bash breaks it: '--opt' '=' and what follows.
  offers csv smtp --out-format =
  offers csv smtp --out-format = c
  refuses jsonl smtp --out-format = c
  offers "$files/one.jsonl" smtp --file-a = "$files/o"
  offers "$files/messages" smtp --folder = "$files/m"
  refuses "$files/one.jsonl" smtp --folder = "$files/o"
  refuses --host http --uri =
  refuses --server smtp --helo =
}

case $mode in
  man) check_man ;;
  completion) check_completion ;;
  *)
    echo "usage: doc_pages_check.sh man|completion BRENNICK_CLI DOC_FOLDER" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "ok"
