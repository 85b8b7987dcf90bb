#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a few seconds
# from its seed corpus (longer: FUZZ_SECONDS=3600 scripts/fuzz.sh).
# Prints one line per target and "N passed, N failed, N skipped" at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=../tests/summary.sh
. tests/summary.sh
seconds=${FUZZ_SECONDS:-10}
log=build/fuzz-logs
mkdir -p "$log"
cmake --preset fuzz >"$log/configure.log" 2>&1 || { tail -20 "$log/configure.log"; exit 1; }
ninja -C build/fuzz -j"$(nproc)" >"$log/build.log" 2>&1 || { tail -40 "$log/build.log"; exit 1; }
for target in json activities token dates dialog session; do
  work=build/fuzz-corpus/$target
  mkdir -p "$work"
  if build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -artifact_prefix="$log/$target-" "$work" fuzz/corpus/$target >"$log/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs' "$log/$target.log" || echo ok)"
    add_counts 1 0
  else
    echo "fuzz $target: FAILED (see $log/$target.log)"
    grep -E 'ERROR|SUMMARY' "$log/$target.log" | head -5 || true
    add_counts 0 1
  fi
done
print_summary fuzz
