#!/bin/sh
# Runs each test of one environment in a fresh copy of it: the wrappers
# start anew for every case (a keyring of its own, a database of its own).
#
#   tests/each_case.sh WRAPPER... PROGRAM --environment=NAME
#
# The cases are the ones PROGRAM lists for NAME. Exits 0 when every case
# passed, 77 when every case skipped (the wrappers' probes found a tool
# missing), and 1 when a case failed, when some skipped and others passed,
# or when there was no case.
set -u

[ $# -ge 2 ] || { echo "usage: each_case.sh WRAPPER... PROGRAM --environment=NAME" >&2; exit 2; }
eval "program=\${$(($# - 1))}"
eval "environment=\${$#}"
# shellcheck disable=SC2154 # set by eval
cases=$(env -u GTEST_OUTPUT "$program" "$environment" --gtest_list_tests | awk '
  /^[^ ]/ { suite = $1; next }
  /^  / { print suite $1 }')
[ -n "$cases" ] || { echo "each_case.sh: $program $environment lists no test" >&2; exit 1; }

passed=0 skipped=0 failed=0
for c in $cases; do
  echo "=== $c"
  "$@" --gtest_filter="$c"
  case $? in
    0) passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;;
    *) failed=$((failed + 1)); echo "each_case.sh: $c failed" >&2 ;;
  esac
done
echo "each_case.sh: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] || exit 1
[ "$passed" -eq 0 ] && exit 77
[ "$skipped" -eq 0 ] || { echo "each_case.sh: some cases skipped where others ran" >&2; exit 1; }
exit 0
