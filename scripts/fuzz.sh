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
# Wide inputs, made here rather than kept in the corpus: a cost that grows
# faster than its input shows on them at once, and any input that takes
# longer than -timeout seconds fails the lane. The limit is wall-clock time:
# a 40 000-member object takes well under a second of CPU here, and took
# over a minute while objects were built member by member with a scan.
seeds=build/fuzz-seeds
mkdir -p "$seeds/json" "$seeds/session"
wide() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%s\"k%07d\":0", (i ? "," : ""), i }'; }
printf '{%s}' "$(wide 40000)" >"$seeds/json/wide-object"
printf '[%s]' "$(wide 40000 | sed 's/"k[0-9]*"://g')" >"$seeds/json/long-array"
# One name repeated, and arrays of one item nested to the depth limit: the
# reader settles the first, and keeps the second without a block per level.
awk 'BEGIN { printf "{"; for (i = 0; i < 40000; i++) printf "%s\"a\":[%d]", (i ? "," : ""), i; printf "}" }' >"$seeds/json/one-name"
awk 'BEGIN { printf "["; for (i = 0; i < 200; i++) { printf "%s", (i ? "," : ""); for (k = 0; k < 999; k++) printf "["; printf "%d", i; for (k = 0; k < 999; k++) printf "]" } printf "]" }' >"$seeds/json/chains"
{
  printf '{"jsonrpc":"2.0","id":1,"method":"ping","params":{%s}}\n' "$(wide 38000)"
  printf '{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n'
  printf '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"garmin_status","arguments":{%s}}}\n' "$(wide 38000)"
} >"$seeds/session/wide-objects"
for target in json activities token dates dialog session; do
  work=build/fuzz-corpus/$target
  mkdir -p "$work"
  # Up to 1 MiB where the host's messages are read, 64 KiB elsewhere.
  case $target in
    json | session) max_len=1048576 ;;
    *) max_len=65536 ;;
  esac
  extra=()
  [ -d "$seeds/$target" ] && extra=("$seeds/$target")
  if build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
      -artifact_prefix="$log/$target-" "$work" fuzz/corpus/$target "${extra[@]}" >"$log/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs' "$log/$target.log" || echo ok)"
    add_counts 1 0
  else
    echo "fuzz $target: FAILED (see $log/$target.log)"
    grep -E 'ERROR|SUMMARY' "$log/$target.log" | head -5 || true
    add_counts 0 1
  fi
done
print_summary fuzz
