#!/usr/bin/env bash
# Fails when a file under src/ includes from a folder at its own level or
# above it (other than its own folder). The levels, lowest first:
#
#   core  json  server  garmin dialogs  credentials activities  tools  app
#
# Folders on one level stand beside each other and include neither way.
# Test files follow the same rule; includes of tests/ helpers ("support/...")
# are not src folders and are not checked.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A level=([core]=0 [json]=1 [server]=2 [garmin]=3 [dialogs]=3
                  [credentials]=4 [activities]=4 [tools]=5 [app]=6)

bad=0
for dir in */; do
  dir=${dir%/}
  [ -n "${level[$dir]+x}" ] || { echo "src/$dir: a folder with no level; add it above"; bad=1; continue; }
  while IFS=: read -r file line text; do
    target=$(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' <<<"$text")
    if [ -z "$target" ] || [ "$target" = "$dir" ] || [ -z "${level[$target]+x}" ]; then
      continue
    fi
    if [ "${level[$target]}" -ge "${level[$dir]}" ]; then
      echo "src/$file:$line: $dir includes $target, which is not below it"
      bad=1
    fi
  done < <(grep -n '^#include "' "$dir"/*.h "$dir"/*.cpp 2>/dev/null | sed 's/^\([^:]*\):\([0-9]*\):/\1:\2:/')
done
# shellcheck source=../tests/summary.sh
. ../tests/summary.sh
if [ "$bad" -eq 0 ]; then
  add_counts 1 0
else
  add_counts 0 1
fi
print_summary includes
