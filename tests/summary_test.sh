#!/usr/bin/env bash
# Checks tests/summary.sh and the report reader behind it
# (tests/junit_counts.mjs), through which every lane's count goes: a skip is
# counted apart from the passes, and one that the expected list does not
# name for the run is a failure; a report that is missing, cut short or
# empty, a program that cannot be found, and a failing status with no
# failure named each fail. The ctest and node cases read reports of real
# runs: a small ctest project and a small node --test file.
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
lane-a | Store.Prompts | the fixture's expected gtest skip
EOF

mkdir "$tmp/ctest"
cat >"$tmp/ctest/CTestTestfile.cmake" <<'EOF'
add_test(a_passes "true")
add_test(b_skips "sh" "-c" "echo 'needs a <display>'; exit 77")
set_tests_properties(b_skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(c_passes "true")
EOF
run_ctest "$tmp/ctest.log" --test-dir "$tmp/ctest" >/dev/null 2>&1 || true

mkdir "$tmp/missing"
cat >"$tmp/missing/CTestTestfile.cmake" <<'EOF'
add_test(a_passes "true")
add_test(no_tool "/nonexistent/tool")
EOF

cat >"$tmp/cases.test.mjs" <<'EOF'
import test from 'node:test';
test('runs here', () => {});
test('only there', { skip: 'needs the other lane (its desktop)' }, () => {});
EOF
junit_reporters "$tmp/node.xml"
node --test "${reporters[@]}" "$tmp/cases.test.mjs" >"$tmp/node.log" 2>&1 || true

# As gtest 1.12 writes it (--gtest_output=xml): one pass, one skip.
cat >"$tmp/gtest.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="0" disabled="0" errors="0" time="0" timestamp="2026-12-17T22:24:05.557" name="AllTests">
  <testsuite name="Store" tests="2" failures="0" disabled="0" skipped="1" errors="0" time="0" timestamp="2026-12-17T22:24:05.557">
    <testcase name="Saves" file="s.cpp" line="2" status="run" result="completed" time="0" timestamp="2026-12-17T22:24:05.557" classname="Store" />
    <testcase name="Prompts" file="s.cpp" line="3" status="run" result="skipped" time="0" timestamp="2026-12-17T22:24:05.557" classname="Store">
      <skipped message="s.cpp:3&#x0A;needs a display"><![CDATA[s.cpp:3
needs a display  </testcase> ]]></skipped>
    </testcase>
  </testsuite>
</testsuites>
EOF
# The same run cut short, and a run that held no test.
head -n 4 "$tmp/gtest.xml" >"$tmp/cut.xml"
printf '%s\n' '<?xml version="1.0"?>' '<testsuites tests="0" name="AllTests">' '</testsuites>' >"$tmp/none.xml"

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
# says WORDS CMD...: CMD says WORDS on stderr.
says() {
  local words=$1
  shift
  if ! "$@" 2>&1 >/dev/null | grep -qF "$words"; then
    echo "$*: does not say \"$words\""
    status=1
  fi
}

run_name=lane-a
expect "2 0 1" junit_counts 0 "$tmp/ctest.xml"
expect "1 0 1" junit_counts 0 "$tmp/node.xml"
expect "1 0 1" junit_counts 0 "$tmp/gtest.xml"
expect "4 0 3" junit_counts 0 "$tmp/ctest.xml" "$tmp/node.xml" "$tmp/gtest.xml"
# The same reports where no skip is expected.
run_name=lane-b
expect "2 1 0" junit_counts 0 "$tmp/ctest.xml"
expect "1 1 0" junit_counts 0 "$tmp/node.xml"
expect "1 1 0" junit_counts 0 "$tmp/gtest.xml"
says "b_skips # needs a <display>" junit_counts 0 "$tmp/ctest.xml"
says "only there # needs the other lane (its desktop)" junit_counts 0 "$tmp/node.xml"
says "Store.Prompts # needs a display" junit_counts 0 "$tmp/gtest.xml"

run_name=lane-a
# A program that is not there: ctest reports the entry as not run.
expect "1 1 0" run_ctest "$tmp/missing.log" --test-dir "$tmp/missing"
says "no_tool # Unable to find executable" junit_counts 0 "$tmp/missing.xml"
# No report, a cut one, one with no test: each one failure.
expect "0 1 0" junit_counts 0 "$tmp/absent.xml"
expect "1 1 1" junit_counts 0 "$tmp/absent.xml" "$tmp/node.xml"
expect "0 1 0" junit_counts 0 "$tmp/cut.xml"
expect "0 1 0" junit_counts 0 "$tmp/none.xml"
expect "0 1 0" junit_counts 0
# A selection that found nothing: ctest's report holds no test.
expect "0 1 0" run_ctest "$tmp/nothing.log" --test-dir "$tmp/ctest" -R '^nothing$'
says "no test ran" junit_counts 0 "$tmp/nothing.xml"
# A failing status with no failure in the report is one failure.
expect "2 1 1" junit_counts 1 "$tmp/ctest.xml"
says "exited with status 1" junit_counts 1 "$tmp/ctest.xml"
# An old report is removed before a run that may write none.
cp "$tmp/ctest.xml" "$tmp/crash.xml"
expect "0 1 0" run_ctest "$tmp/crash.log" --test-dir "$tmp/nowhere"

# A closing line read back keeps the skips its script judged.
expect "4 0 2" summary_of <(echo "wine: 4 passed, 0 failed, 2 skipped")
# No closing line, or a nonzero status with no failure named, is one failure.
expect "0 1 0" summary_of <(echo "nothing to see")
expect "4 1 2" summary_of <(echo "4 passed, 0 failed, 2 skipped") 1

add_counts 4 1 2
expect "4 passed, 1 failed, 2 skipped" print_summary

[ "$status" -eq 0 ] && echo "summary.sh: counts as expected"
exit "$status"
