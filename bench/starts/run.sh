#!/usr/bin/env bash
# Runs the start-up stress driver (run.mjs) by hand; a .exe runs under Wine
# in its own prefix, build/wine/starts. Not a CI lane: 10000 starts of the
# Windows build take the better part of an hour on two cores.
#
#   bench/starts/run.sh [--starts N] [--parallel N] build/windows-test/stridemark.exe
#   bench/starts/run.sh [--starts N] [--parallel N] build/linux-test/stridemark
#
# Use a build with test hooks (windows-test, linux-test) to see which call
# failed and its error code.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
for a in "$@"; do bin=$a; done
if [[ "${bin:-}" != *.exe ]]; then
  exec node "$root/bench/starts/run.mjs" "$@"
fi
# shellcheck source=../../tests/wine/prefix.sh
. "$root/tests/wine/prefix.sh"
use_wine_prefix "$root/build/wine/starts" || { echo "wineboot failed" >&2; exit 1; }
rc=0
node "$root/bench/starts/run.mjs" "$@" || rc=$?
wineserver -k >/dev/null 2>&1 || true
exit "$rc"
