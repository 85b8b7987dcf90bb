#!/usr/bin/env bash
# Runs e2e's "with a saved key" group (e2e/tests/faults.test.mjs) over and
# over under Wine as the e2e-wine lane runs it (a fresh prefix each time,
# the stand-in powershell.exe, the fake Garmin) while a parallel build keeps
# the machine busy. By hand, not a lane:
#
#   bench/savedkey/run.sh [--runs N] [--reuse] [--idle] build/windows-test/stridemark.exe
#
#   --runs N   how many runs (default 50)
#   --reuse    boot the prefix once and keep it, instead of a fresh one
#   --idle     no parallel build
#
# The build is the linux preset's stridemark, compiled again and again
# without ccache in build/busy at -j2. Each run prints "pass" or the cases
# that failed, with what happened to the prefix meanwhile: how many
# wineservers served it (a second one means the first ended and the
# registry was read back from the prefix's files) and whether user.reg
# held the credential when the group began. Logs in build/savedkey/.
# Ends with "N passed, N failed, N skipped" over the runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
runs=50
mode=fresh
busy=1
while [ $# -gt 1 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --reuse) mode=reuse; shift ;;
    --idle) busy=0; shift ;;
    *) echo "usage: bench/savedkey/run.sh [--runs N] [--reuse] [--idle] EXE" >&2; exit 2 ;;
  esac
done
exe=$(realpath "${1:?usage: bench/savedkey/run.sh [--runs N] [--reuse] [--idle] EXE}")
standin=$(dirname "$exe")/powershell_standin.exe
out=$root/build/savedkey
prefix=$out/prefix
mkdir -p "$out"

# shellcheck source=../../tests/wine/prefix.sh
. "$root/tests/wine/prefix.sh"
# shellcheck source=../../tests/summary.sh
. "$root/tests/summary.sh"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true
  done
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

if [ "$busy" -eq 1 ]; then
  cmake --preset linux -B "$out/busy" >"$out/busy.log" 2>&1
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid bash -c 'while :; do ninja -C "$1" -t clean >/dev/null; CCACHE_DISABLE=1 ninja -C "$1" -j2 stridemark >/dev/null 2>&1; done' \
    busy "$out/busy" &
  pids+=($!)
fi

# The wineservers of the prefix: a wineserver works in its prefix's server
# folder, server-DEV-INODE of the prefix (under /tmp).
server_dir() {
  printf 'server-%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")"
}
watch_servers() {
  local dir=$1 p
  while :; do
    for p in $(pgrep -x wineserver64 || pgrep -x wineserver || true); do
      if [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$dir" ]; then
        echo "$p"
      fi
    done
    sleep 0.2
  done
}

for ((i = 1; i <= runs; i++)); do
  log=$out/run-$i.log
  use_wine_prefix "$prefix" "$mode" || { echo "run $i: wineboot failed"; add_counts 0 1; continue; }
  cp "$standin" "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  watch_servers "$(server_dir)" >"$out/servers-$i" &
  watcher=$!
  start=$SECONDS
  rc=0
  (cd "$root/e2e" && STRIDEMARK_BIN=$exe timeout 900 sh "$root/tests/fake_garmin/with_fake.sh" \
    env STRIDEMARK_E2E_STANDIN=1 node --test --test-reporter=tap \
    --test-name-pattern='^with a saved key' tests/faults.test.mjs) >"$log" 2>&1 </dev/null || rc=$?
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  servers=$(sort -u "$out/servers-$i" | wc -l)
  held=$(grep -c 'Stridemark Desktop:personal-api-key' "$prefix/user.reg" || true)
  failed_cases=$(sed -n 's/^ *not ok [0-9]* - //p' "$log" | grep -v '^with a saved key$' || true)
  if [ "$rc" -eq 0 ] && grep -q '^ok [0-9]* - with a saved key' "$log"; then
    add_counts 1 0
    echo "run $i: pass ($((SECONDS - start)) s, wineservers: $servers)"
  else
    add_counts 0 1
    echo "run $i: FAILED ($((SECONDS - start)) s, wineservers: $servers, user.reg entries now: $held): $(echo "$failed_cases" | paste -sd ';')"
  fi
  wineserver -k >/dev/null 2>&1 || true
done
print_summary savedkey
