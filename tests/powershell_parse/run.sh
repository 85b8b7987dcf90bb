#!/usr/bin/env bash
# Checks the dialogs' PowerShell scripts with a PowerShell grammar
# (tree-sitter-powershell), with no Windows and no Wine: each file under
# src/dialogs/*.ps1 as a reader sees it, and the one-line text the program
# passes to powershell.exe -Command, made from it by the build's own rule
# (cmake/dialog-scripts.cmake). Copies that must fail keep the check
# honest: each text with its first closing brace or parenthesis removed,
# and each file with the semicolon at the end of its first statement
# removed, which the file survives (a line ends it) but its one-line text
# must not.
#
#   tests/powershell_parse/run.sh
#
# Ends with "N passed, N failed, N skipped".
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../summary.sh
. "$root/tests/summary.sh"
finish() {
  print_summary powershell-parse
  exit
}

if [ ! -f "$here/node_modules/web-tree-sitter/package.json" ]; then
  echo "powershell-parse: run scripts/setup.sh first (node_modules is missing)" >&2
  add_counts 0 1
  finish
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/texts" "$out/broken" "$out/unended" "$out/unended-texts"
log=$root/build/logs/powershell-parse.log
mkdir -p "$(dirname "$log")"
: >"$log"

files=("$root"/src/dialogs/*.ps1)
if [ ${#files[@]} -ne 3 ] || [ ! -f "${files[0]}" ]; then
  echo "powershell-parse: expected three scripts in src/dialogs, found ${#files[@]}" >&2
  add_counts 0 1
  finish
fi

# one_line DIR FILE...: the build's one-line texts of FILEs, as DIR/NAME.ps1.
one_line() {
  local dir=$1 f args=()
  shift
  for f in "$@"; do
    args+=("$(basename "$f" .ps1)=$f")
  done
  cmake -DTEXT_DIR="$dir" -P "$root/cmake/dialog-scripts.cmake" "${args[@]}" >>"$log" 2>&1
}

# The grammar's WebAssembly is compiled by Liftoff only: on a busy machine
# V8's optimising compiler took minutes over its parse tables in the
# background, and node waited for it before exiting.
check() {
  node --liftoff-only "$here/check.mjs" "$@"
}

# parses FILE...: counts each FILE that parses as passed, else failed.
parses() {
  if check "$@" >>"$log" 2>&1; then
    add_counts $# 0
  else
    add_counts 0 1
    echo "powershell-parse: a dialog script does not parse:" >&2
    grep '^FAIL' "$log" >&2
  fi
}

# refused COPY WHAT: COPY must not parse.
refused() {
  if check "$1" >>"$log" 2>&1; then
    add_counts 0 1
    echo "powershell-parse: $2 parsed without error" >&2
  else
    add_counts 1 0
  fi
}

if ! one_line "$out/texts" "${files[@]}"; then
  echo "powershell-parse: cmake/dialog-scripts.cmake failed; see $log" >&2
  add_counts 0 1
  finish
fi
texts=("$out"/texts/*.ps1)
parses "${files[@]}"
parses "${texts[@]}"

for f in "${texts[@]}"; do
  b=$out/broken/$(basename "$f")
  sed '0,/[)}]/s/[)}]//' "$f" >"$b"
  refused "$b" "a copy of $(basename "$f") without its first closing bracket"
done

for f in "${files[@]}"; do
  name=$(basename "$f")
  # The first code line that ends in a semicolon, without it.
  awk '!done && !/^[ \t]*(#|$)/ && /;[ \t]*$/ { sub(/;[ \t]*$/, ""); done = 1 } { print }' \
    "$f" >"$out/unended/$name"
  one_line "$out/unended-texts" "$out/unended/$name" || add_counts 0 1
  refused "$out/unended-texts/$name" "the one-line text of $name without its first semicolon"
done
finish
