#!/usr/bin/env bash
# The rules a linter checks (the includes lane of scripts/test.sh):
#
#   includes    no folder under src/ includes from one at or above its level
#               (scripts/check-includes.sh)
#   scripts     shellcheck over every shell script git knows, by its name
#               (*.sh) or its first line, following what each sources; a
#               finding that is meant stays, with a disable directive and
#               the reason above it
#
# The thread rules are checked by the compiler instead: the tsan build is
# clang's, with -Wthread-safety and warnings as errors.
#
# Prints one line per check and "N passed, N failed, N skipped".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
logs=$root/build/logs
mkdir -p "$logs"
# shellcheck source=../tests/summary.sh
. tests/summary.sh

run_check "$logs/lint-includes.log" includes scripts/check-includes.sh

shell_line='^#!.*[/ ](ba)?sh$'
mapfile -t scripts < <(
  git ls-files '*.sh'
  git grep -lE "$shell_line" -- ':!*.sh' | while IFS= read -r f; do
    if head -n 1 "$f" | grep -qE "$shell_line"; then echo "$f"; fi
  done
)
if [ ${#scripts[@]} -eq 0 ]; then
  give_up "lint: git lists no shell script"
fi
run_check "$logs/lint-shellcheck.log" "shellcheck (${#scripts[@]} scripts)" \
  shellcheck --external-sources --source-path=SCRIPTDIR "${scripts[@]}"

print_summary includes
