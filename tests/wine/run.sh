#!/usr/bin/env bash
# Runs the Windows unit tests under Wine (the runs listed in cases.sh) and
# checks the shipped executable's imports and subsystem.
#
#   tests/wine/run.sh [TESTS_EXE [SHIPPED_EXE]]
#
# Defaults: build/windows-test/stridemark_tests.exe and build/windows/stridemark.exe.
# Quiet on success; a failed run shows the tail of its log (build/logs/wine-*.log).
# Ends with "N passed, N failed" counting gtest tests and the two exe checks.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
tests_exe=${1:-$root/build/windows-test/stridemark_tests.exe}
shipped_exe=${2:-$root/build/windows/stridemark.exe}
log_dir=$root/build/logs
mkdir -p "$log_dir"

# shellcheck source=prefix.sh
. "$root/tests/wine/prefix.sh"
passed=0
failed=0

if ! use_wine_prefix "$root/build/wine/tests"; then
  echo "wine: wineboot failed; see $root/build/wine/tests.boot.log"
  tail -n 20 "$root/build/wine/tests.boot.log" || true
  echo "0 passed, 1 failed"
  exit 1
fi

# wine_case NAME [--with-fake] [VAR=value ...] -- [gtest arguments ...]
wine_case() {
  local name=$1
  shift
  local wrap=() envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --with-fake) wrap=("$root/tests/fake_garmin/with_fake.sh") ;;
      *=*) envs+=("$1") ;;
      *) echo "wine: case $name: unknown option $1" >&2; failed=$((failed + 1)); return ;;
    esac
    shift
  done
  [ $# -gt 0 ] && shift
  local log=$log_dir/wine-$name.log
  if [ ${#wrap[@]} -gt 0 ] && [ ! -x "${wrap[0]}" ]; then
    echo "wine: case $name needs ${wrap[0]}, which is missing" >&2
    failed=$((failed + 1))
    return
  fi
  local rc=0
  env ${envs[@]+"${envs[@]}"} timeout 1200 ${wrap[@]+"${wrap[@]}"} \
    wine "$tests_exe" --gtest_color=no "$@" >"$log" 2>&1 </dev/null || rc=$?
  # gtest's own summary; a crash leaves none and counts as one failure.
  local p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9][0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$f" -ne 0 ]; then
    echo "wine: case $name failed (exit $rc); last lines of $log:" >&2
    tail -n 40 "$log" >&2
  fi
}

if [ -f "$tests_exe" ]; then
  # shellcheck source=cases.sh
  . "$root/tests/wine/cases.sh"
else
  echo "wine: $tests_exe is missing" >&2
  failed=$((failed + 1))
fi

if [ -f "$shipped_exe" ]; then
  pe=$("$root/tests/wine/check-pe.sh" "$shipped_exe" 2>&1) || true
  printf '%s\n' "$pe" | sed '$d' >&2
  read -r p _ f _ <<<"$(printf '%s\n' "$pe" | tail -n 1)"
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-2}))
else
  echo "wine: $shipped_exe is missing" >&2
  failed=$((failed + 2))
fi

wineserver -k >/dev/null 2>&1 || true
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
