# shellcheck shell=bash
# Sourced: the "N passed, N failed" line that every test script ends with,
# read and written in one place. Counts go to the caller's $passed and
# $failed.
#
#   summary_of [FILE [RC]]  prints "P F" from the last summary in FILE (or
#                           standard input): "N passed, N failed", maybe
#                           after "name: ", or ctest's "...% tests passed,
#                           F tests failed out of T".
#   tap_summary FILE [RC]   prints "P F" summed over the "# pass N" and
#                           "# fail N" lines of node --test's TAP output.
#   gtest_summary FILE      prints "P F" over the cases of a gtest run, and
#                           one failure more for a run that crashed.
#
# A run that leaves no summary, or exits with RC other than 0 while its
# summary names no failure, counts one failure more: it failed without
# saying what.
#
#   add_counts P F          adds to $passed and $failed.
#   expect_none FOUND MSG   one check that passes when FOUND is empty, and
#                           otherwise fails saying MSG and FOUND's words.
#   print_summary [NAME]    prints "[NAME: ]$passed passed, $failed failed";
#                           returns nonzero when anything failed.

passed=0
failed=0

summary_of() {
  local found
  found=$(sed -n \
    -e 's/^\([a-z0-9-]*: \)\{0,1\}\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed.*/\2 \3/p' \
    -e 's/^[0-9]*% tests passed, \([0-9][0-9]*\) tests\{0,1\} failed out of \([0-9][0-9]*\).*/ctest \1 \2/p' \
    "${1:--}" | tail -n 1)
  local a b c
  read -r a b c <<<"$found"
  if [ "${a:-}" = ctest ]; then
    summary_checked $((c - b)) "$b" "${2:-0}"
  else
    summary_checked "${a:-}" "${b:-}" "${2:-0}"
  fi
}

tap_summary() {
  local p f
  p=$(sed -n 's/^# pass \([0-9][0-9]*\)$/\1/p' "$1" | awk '{s += $1} END {print s}')
  f=$(sed -n 's/^# fail \([0-9][0-9]*\)$/\1/p' "$1" | awk '{s += $1} END {print s}')
  summary_checked "$p" "$f" "${2:-0}"
}

gtest_summary() {
  local p f
  p=$(grep -c '^\[       OK \] ' "$1" || true)
  f=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' "$1" || true)
  # A run that ended before gtest's own summary crashed.
  grep -q '^\[==========\] .* ran\.' "$1" || f=$((f + 1))
  echo "$p $f"
}

# summary_checked P F RC: prints "P F" with the failure the rules above add.
summary_checked() {
  local p=$1 f=$2 rc=$3
  if [ -z "$p" ] || [ -z "$f" ]; then
    p=${p:-0}
    f=$((${f:-0} + 1))
  elif [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  echo "$p $f"
}

add_counts() {
  passed=$((passed + $1))
  failed=$((failed + $2))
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
  echo "${1:+$1: }$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
