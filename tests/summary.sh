# shellcheck shell=bash
# Sourced: the "N passed, N failed, N skipped" line that every test script
# ends with, read and written in one place. Counts go to the caller's
# $passed, $failed and $skipped.
#
#   summary_of [FILE [RC]]  prints "P F S" from the last summary in FILE (or
#                           standard input): "N passed, N failed[, N
#                           skipped]", maybe after "name: ", or ctest's
#                           "...% tests passed, F tests failed out of T"
#                           with the entries it lists as "(Skipped)".
#   tap_summary FILE [RC]   prints "P F S" summed over the "# pass N" and
#                           "# fail N" lines of node --test's TAP output and
#                           its "# SKIP" results.
#   gtest_summary FILE      prints "P F S" over the cases of a gtest run, and
#                           one failure more for a run that crashed.
#
# A run that leaves no summary, or exits with RC other than 0 while its
# summary names no failure, counts one failure more: it failed without
# saying what.
#
# Green means ran: a skip counts as a failure unless tests/expected-skips
# lists it for $run_name (set by the script that reads the run). A summary
# line read back from another script counts its skips as that script
# judged them.
#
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
expected_skips=$(dirname "${BASH_SOURCE[0]}")/expected-skips

summary_of() {
  local text found
  text=$(cat "${1:--}")
  found=$(sed -n \
    -e 's/^\([a-z0-9-]*: \)\{0,1\}\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed, \([0-9][0-9]*\) skipped.*/\2 \3 \4/p' \
    -e 's/^\([a-z0-9-]*: \)\{0,1\}\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed.*/\2 \3 0/p' \
    -e 's/^[0-9]*% tests passed, \([0-9][0-9]*\) tests\{0,1\} failed out of \([0-9][0-9]*\).*/ctest \1 \2/p' \
    <<<"$text" | tail -n 1)
  local a b c
  read -r a b c <<<"$found"
  if [ "${a:-}" = ctest ]; then
    # ctest counts a skipped entry among the passed ones.
    local names s
    names=$(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' <<<"$text")
    s=$(count_lines "$names")
    summary_checked $((c - b - s)) "$b" "$names" "${2:-0}"
  else
    summary_checked "${a:-}" "${b:-}" "" "${2:-0}" "${c:-0}"
  fi
}

tap_summary() {
  local p f names
  p=$(sed -n 's/^# pass \([0-9][0-9]*\)$/\1/p' "$1" | awk '{s += $1} END {print s}')
  f=$(sed -n 's/^# fail \([0-9][0-9]*\)$/\1/p' "$1" | awk '{s += $1} END {print s}')
  # "ok 3 - name # SKIP reason" as "name # reason".
  names=$(sed -n 's/^ *ok [0-9][0-9]* - \(.*\) # SKIP *\(.*\)$/\1 # \2/p' "$1")
  summary_checked "$p" "$f" "$names" "${2:-0}"
}

gtest_summary() {
  local p f names
  p=$(grep -c '^\[       OK \] ' "$1" || true)
  f=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' "$1" || true)
  names=$(sed -n 's/^\[  SKIPPED \] \(.*\) ([0-9]* ms)$/\1/p' "$1")
  # A run that ended before gtest's own summary crashed.
  grep -q '^\[==========\] .* ran\.' "$1" || f=$((f + 1))
  summary_checked "$p" "$f" "$names" 0
}

# count_lines TEXT: the number of lines in TEXT, 0 when empty.
count_lines() {
  if [ -z "$1" ]; then
    echo 0
  else
    printf '%s\n' "$1" | wc -l
  fi
}

# expected_skip WHAT: whether tests/expected-skips lets WHAT skip in
# $run_name. Its lines are "WHERE | WHAT (a shell pattern) | WHY".
expected_skip() {
  local where what
  while IFS='|' read -r where what _; do
    where=$(trim "$where")
    what=$(trim "$what")
    # shellcheck disable=SC2254 # WHAT is a pattern
    case $where in
      '#'* | '') continue ;;
      "$run_name")
        case $1 in
          $what) return 0 ;;
        esac
        ;;
    esac
  done <"$expected_skips"
  return 1
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  echo "${s%"${s##*[![:space:]]}"}"
}

# summary_checked P F SKIPPED_NAMES RC [S]: prints "P F S" with the failures
# the rules above add. S counts skips already judged elsewhere.
summary_checked() {
  local p=$1 f=$2 names=$3 rc=$4 s=${5:-0} name
  if [ -z "$p" ] || [ -z "$f" ]; then
    p=${p:-0}
    f=$((${f:-0} + 1))
  elif [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    if expected_skip "$name"; then
      s=$((s + 1))
    else
      echo "skipped, which ${run_name:-this run} does not expect (tests/expected-skips): $name" >&2
      f=$((f + 1))
    fi
  done <<<"$names"
  echo "$p $f $s"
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
