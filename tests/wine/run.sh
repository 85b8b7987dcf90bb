#!/usr/bin/env bash
# Runs the Windows tests under Wine: the runs of stridemark_tests.exe listed
# in cases.sh, the ctest entries that areas register for the Windows build
# (tests/cmake/*.cmake), the PowerShell parser check of the dialog texts
# (tests/powershell_parse/run.sh), and the checks of the shipped executable's
# imports and subsystem. All share one private Wine prefix, build/wine/tests.
#
#   tests/wine/run.sh [TEST_BUILD_DIR [SHIPPED_EXE]]
#
# Defaults: build/windows-test and build/windows/stridemark.exe.
# Quiet on success; a failed run shows the tail of its log (build/logs/wine-*.log).
# Ends with "N passed, N failed" counting gtest tests, ctest entries and the
# two exe checks.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
test_dir=$(realpath -m "${1:-$root/build/windows-test}")
tests_exe=$test_dir/stridemark_tests.exe
shipped_exe=$(realpath -m "${2:-$root/build/windows/stridemark.exe}")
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
      --with-fake) wrap=(sh "$root/tests/fake_garmin/with_fake.sh") ;;
      *=*) envs+=("$1") ;;
      *) echo "wine: case $name: unknown option $1" >&2; failed=$((failed + 1)); return ;;
    esac
    shift
  done
  [ $# -gt 0 ] && shift
  local log=$log_dir/wine-$name.log
  if [ ${#wrap[@]} -gt 0 ] && [ ! -f "${wrap[1]}" ]; then
    echo "wine: case $name needs ${wrap[1]}, which is missing" >&2
    failed=$((failed + 1))
    return
  fi
  local rc=0
  env ${envs[@]+"${envs[@]}"} timeout 600 ${wrap[@]+"${wrap[@]}"} \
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

# The dialogs' PowerShell texts, as this build makes them, through a
# PowerShell parser.
if [ -f "$tests_exe" ]; then
  ps=$("$root/tests/powershell_parse/run.sh" "$test_dir" 2>&1) || true
  printf '%s\n' "$ps" | sed '$d' >&2
  read -r p _ f _ <<<"$(printf '%s\n' "$ps" | tail -n 1 | sed 's/^powershell-parse: //')"
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-1}))
fi

# Entries registered with ctest in the Windows test build.
log=$log_dir/wine-ctest.log
rc=0
ctest --test-dir "$test_dir" --output-on-failure --timeout 300 >"$log" 2>&1 </dev/null || rc=$?
read -r t_failed t_total <<<"$(sed -n \
  's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)"
if [ -n "${t_total:-}" ]; then
  passed=$((passed + t_total - t_failed))
  failed=$((failed + t_failed))
elif ! grep -q '^No tests were found' "$log"; then
  t_failed=1
  failed=$((failed + 1))
fi
if [ "$rc" -ne 0 ] || [ "${t_failed:-0}" -ne 0 ]; then
  echo "wine: ctest in $test_dir failed; last lines of $log:" >&2
  tail -n 60 "$log" >&2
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
