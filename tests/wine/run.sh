#!/usr/bin/env bash
# Runs the Windows tests under Wine: the ctest entries of the Windows test
# build (the unit tests, and the entry of each environment that areas
# register in tests/cmake/*.cmake; ctest starts them through Wine, the
# toolchain's emulator), the PowerShell parser check of the dialog texts
# (tests/powershell_parse/run.sh), and the checks of the shipped
# executable's imports and subsystem. All share one private Wine prefix,
# build/wine/tests, exported here for ctest's entries.
#
#   tests/wine/run.sh [TEST_BUILD_DIR [SHIPPED_EXE]]
#
# Defaults: build/windows-test and build/windows/stridemark.exe.
# Quiet on success; a failed entry shows the last lines of its output
# (ctest's log: build/logs/wine-ctest.log, its report wine-ctest.xml). Ends
# with "N passed, N failed, N skipped" counting ctest entries, the parser's
# checks and the two exe checks.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
test_dir=$(realpath -m "${1:-$root/build/windows-test}")
shipped_exe=$(realpath -m "${2:-$root/build/windows/stridemark.exe}")
log_dir=$root/build/logs
mkdir -p "$log_dir"

# shellcheck source=prefix.sh
. "$root/tests/wine/prefix.sh"
run_name=wine
# shellcheck source=../summary.sh
. "$root/tests/summary.sh"

if ! use_wine_prefix "$root/build/wine/tests"; then
  tail -n 20 "$root/build/wine/tests.boot.log" || true
  give_up "wine: wineboot failed; see $root/build/wine/tests.boot.log"
fi

# checks CMD...: a script that ends with "N passed, N failed, N skipped";
# its other lines (what failed) go to stderr.
checks() {
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  printf '%s\n' "$out" | sed '$d' >&2
  # shellcheck disable=SC2046 # three numbers
  add_counts $(printf '%s\n' "$out" | summary_of - "$rc")
}

# The dialogs' PowerShell scripts, as files and as the one-line texts the
# build embeds, through a PowerShell parser (no Wine needed).
checks "$root/tests/powershell_parse/run.sh"

# The entries registered with ctest in the Windows test build. No entries
# means the build found no Wine, which is a failure here.
log=$log_dir/wine-ctest.log
read -r p f s <<<"$(run_ctest "$log" --test-dir "$test_dir" --output-on-failure --timeout 600)"
add_counts "$p" "$f" "$s"
if [ "$f" -ne 0 ]; then
  # Each failed entry's status line and the last lines of its output, which
  # ctest prints after it.
  echo "wine: ctest in $test_dir failed; full log in $log" >&2
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { flush(); keep = !/ Passed /; head = $0; n = 0; next }
       /^ +Start +[0-9]+: / { next }
       /^[0-9]+% tests passed/ { flush() }
       keep { line[n++ % 40] = $0 }
       function flush(  i) {
         if (!keep) return
         print head
         for (i = (n > 40 ? n - 40 : 0); i < n; i++) print line[i % 40]
         keep = 0
       }
       END { flush() }' "$log" >&2
fi

if [ -f "$shipped_exe" ]; then
  checks "$root/tests/wine/check-pe.sh" "$shipped_exe"
else
  echo "wine: $shipped_exe is missing" >&2
  add_counts 0 2
fi

wineserver -k >/dev/null 2>&1 || true
print_summary
