#!/usr/bin/env bash
# Checks tests/summary.sh, which every lane's count goes through: a skip is
# counted apart from the passes (ctest counts it as one), and a skip that
# the expected list does not name for the run is a failure. The ctest case
# reads a real ctest run of a three-entry project with one skip.
#
#   tests/summary_test.sh
#
# Prints what differs; exits nonzero when anything does.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=summary.sh
. "$here/summary.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected_skips=$tmp/expected-skips
cat >"$expected_skips" <<'EOF'
# where | what | why
lane-a | b_skips | the fixture's expected skip
lane-a | * # needs the other lane* | the fixture's expected node skip
EOF

mkdir "$tmp/ctest"
cat >"$tmp/ctest/CTestTestfile.cmake" <<'EOF'
add_test(a_passes "true")
add_test(b_skips "sh" "-c" "exit 77")
set_tests_properties(b_skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(c_passes "true")
EOF
ctest --test-dir "$tmp/ctest" >"$tmp/ctest.log" 2>&1 || true

cat >"$tmp/tap.log" <<'EOF'
TAP version 13
# Subtest: runs here
ok 1 - runs here
  ---
  duration_ms: 1.2
  ...
# Subtest: only there
ok 2 - only there # SKIP needs the other lane (its desktop)
  ---
  duration_ms: 0.1
  ...
# tests 2
# suites 0
# pass 1
# fail 0
# cancelled 0
# skipped 1
# todo 0
EOF

cat >"$tmp/gtest.log" <<'EOF'
[==========] Running 2 tests from 1 test suite.
[ RUN      ] Store.Saves
[       OK ] Store.Saves (3 ms)
[ RUN      ] Store.Prompts
[  SKIPPED ] Store.Prompts (0 ms)
[==========] 2 tests from 1 test suite ran. (5 ms total)
EOF

status=0
# expect WANT CMD...: CMD prints WANT.
expect() {
  local want=$1 got
  shift
  got=$("$@" 2>/dev/null) || true
  if [ "$got" != "$want" ]; then
    echo "$*: got \"$got\", want \"$want\""
    status=1
  fi
}

run_name=lane-a
expect "2 0 1" summary_of "$tmp/ctest.log"
expect "1 0 1" tap_summary "$tmp/tap.log"
expect "1 1 0" gtest_summary "$tmp/gtest.log"
run_name=lane-b
expect "2 1 0" summary_of "$tmp/ctest.log"
expect "1 1 0" tap_summary "$tmp/tap.log"
run_name=
expect "2 1 0" summary_of "$tmp/ctest.log"

# A closing line read back keeps the skips its script judged.
expect "4 0 2" summary_of <(echo "wine: 4 passed, 0 failed, 2 skipped")
expect "4 0 0" summary_of <(echo "4 passed, 0 failed")
# No summary, or a nonzero status with no failure named, is one failure.
expect "0 1 0" summary_of <(echo "nothing to see")
expect "4 1 2" summary_of <(echo "4 passed, 0 failed, 2 skipped") 1

add_counts 4 1 2
expect "4 passed, 1 failed, 2 skipped" print_summary

# The unexpected skip is named.
run_name=lane-b
if ! summary_of "$tmp/ctest.log" 2>&1 >/dev/null | grep -q 'b_skips'; then
  echo "summary_of does not name the unexpected skip b_skips"
  status=1
fi

[ "$status" -eq 0 ] && echo "summary.sh: counts as expected"
exit "$status"
