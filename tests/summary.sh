# shellcheck shell=bash
# Sourced: the "N passed, N failed, N skipped" line that every test script
# ends with, in one place. Counts go to the caller's $passed, $failed and
# $skipped.
#
#   junit_counts RC REPORT...
#                           prints "P F S" from the JUnit reports a run left
#                           (ctest --output-junit, gtest's --gtest_output=xml,
#                           node --test --test-reporter=junit), judged by
#                           tests/junit_counts.mjs: a missing or cut report,
#                           reports with no test, a skip that
#                           tests/expected-skips does not list for $run_name,
#                           and a status RC other than 0 with no failure
#                           named each count as a failure.
#   run_ctest LOG ARGS...   runs ctest ARGS with its output in LOG and its
#                           JUnit report beside it (LOG with .xml for .log);
#                           prints "P F S" read from the report as above.
#   junit_reporters REPORT  sets $reporters to node --test's arguments for
#                           TAP on stdout (for the log) and a JUnit report
#                           in REPORT (an absolute path), which it removes.
#   summary_of [FILE [RC]]  prints "P F S" from the closing line of another
#                           test script ("[NAME: ]N passed, N failed, N
#                           skipped", the last in FILE or standard input),
#                           whose skips that script has judged. No such line,
#                           or RC other than 0 while it names no failure,
#                           counts one failure more.
#   add_counts P F [S]      adds to $passed, $failed and $skipped.
#   run_check LOG NAME CMD...
#                           one check: runs CMD with its output in LOG and
#                           prints "ok NAME", or "FAILED NAME" and LOG's last
#                           lines.
#   expect_none FOUND MSG   one check that passes when FOUND is empty, and
#                           otherwise fails saying MSG and FOUND's words.
#   print_summary [NAME]    prints "[NAME: ]$passed passed, $failed failed,
#                           $skipped skipped"; returns nonzero when anything
#                           failed.
#   give_up MSG             says MSG on stderr, counts one failure, prints
#                           the summary and exits 1.

passed=0
failed=0
skipped=0
run_name=${run_name:-}
summary_dir=$(dirname "${BASH_SOURCE[0]}")

junit_counts() {
  local rc=$1
  shift
  if ! command -v node >/dev/null; then
    echo "node is not installed; the test reports cannot be read" >&2
    echo "0 1 0"
    return
  fi
  node "$summary_dir/junit_counts.mjs" --run "$run_name" --status "$rc" \
    --expected "${expected_skips:-$summary_dir/expected-skips}" "$@"
}

run_ctest() {
  local log=$1 report=${1%.log}.xml rc=0
  shift
  # An old report must not stand in for a run that wrote none.
  rm -f "$report"
  ctest --output-junit "$report" "$@" >"$log" 2>&1 </dev/null || rc=$?
  junit_counts "$rc" "$report"
}

junit_reporters() {
  rm -f "$1"
  # shellcheck disable=SC2034 # the caller's
  reporters=(--test-reporter=tap --test-reporter-destination=stdout
    --test-reporter=junit --test-reporter-destination="$1")
}

summary_of() {
  local a b c
  read -r a b c <<<"$(sed -n 's/^\([a-z0-9-]*: \)\{0,1\}\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed, \([0-9][0-9]*\) skipped.*/\2 \3 \4/p' \
    "${1:--}" | tail -n 1)"
  if [ -z "${a:-}" ]; then
    echo "0 1 0"
  elif [ "${2:-0}" -ne 0 ] && [ "$b" -eq 0 ]; then
    echo "$a 1 $c"
  else
    echo "$a $b $c"
  fi
}

add_counts() {
  passed=$((passed + $1))
  failed=$((failed + $2))
  skipped=$((skipped + ${3:-0}))
}

run_check() {
  local log=$1 name=$2
  shift 2
  if "$@" >"$log" 2>&1 </dev/null; then
    echo "ok $name"
    add_counts 1 0
  else
    echo "FAILED $name (log: $log)"
    tail -n 40 "$log"
    add_counts 0 1
  fi
}

expect_none() {
  if [ -z "$1" ]; then
    add_counts 1 0
  else
    # shellcheck disable=SC2086 # FOUND's words on one line
    echo "$2" $1
    add_counts 0 1
  fi
}

# shellcheck disable=SC2120 # the name is optional
print_summary() {
  echo "${1:+$1: }$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

give_up() {
  echo "$1" >&2
  add_counts 0 1
  print_summary
  exit 1
}
