#!/usr/bin/env bash
# Checks the PowerShell texts of the three dialogs with a PowerShell grammar
# (tree-sitter-powershell). The texts are the ones the Windows test build
# puts on the stand-in powershell.exe's command line, written out by
# PowerShellTest.CommandLineOfEachDialog; a copy of each with one bracket
# removed must fail, so a parser that accepts anything cannot pass.
#
#   tests/powershell_parse/run.sh [TEST_BUILD_DIR]     (default build/windows-test)
#
# Expects the Wine prefix to be set up (tests/wine/run.sh sources this after
# use_wine_prefix). Ends with "N passed, N failed, N skipped".
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
test_dir=$(realpath -m "${1:-$root/build/windows-test}")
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
mkdir -p "$out/texts" "$out/broken"

log=$root/build/logs/powershell-parse.log
mkdir -p "$(dirname "$log")"
STRIDEMARK_TEST_POWERSHELL=1 STRIDEMARK_DIALOG_SCRIPTS_DIR=$(winepath -w "$out/texts") \
  timeout 300 wine "$test_dir/stridemark_tests.exe" --gtest_color=no \
  --gtest_filter=PowerShellTest.CommandLineOfEachDialog >"$log" 2>&1 </dev/null
texts=("$out"/texts/*.ps1)
if [ ${#texts[@]} -ne 3 ] || [ ! -f "${texts[0]}" ]; then
  echo "powershell-parse: the test build wrote no dialog texts; see $log" >&2
  add_counts 0 1
  finish
fi

if node "$here/check.mjs" "${texts[@]}" >>"$log" 2>&1; then
  add_counts ${#texts[@]} 0
else
  add_counts 0 1
  echo "powershell-parse: a dialog text does not parse:" >&2
  grep '^FAIL' "$log" >&2
fi

# The same texts with their first closing brace or parenthesis removed.
for f in "${texts[@]}"; do
  b=$out/broken/$(basename "$f")
  sed '0,/[)}]/s/[)}]//' "$f" >"$b"
  if node "$here/check.mjs" "$b" >>"$log" 2>&1; then
    add_counts 0 1
    echo "powershell-parse: a broken copy of $(basename "$f") parsed without error" >&2
  else
    add_counts 1 0
  fi
done
finish
