# Sourced: prepares a private Wine prefix below build/ and exports it.
#
#   use_wine_prefix DIR          initialise DIR once, reuse it afterwards
#   use_wine_prefix DIR fresh    start from an empty prefix every time
#
# Keeps the prefix's wineserver running between programs (a cold start costs
# seconds); it lingers 30 s after the last one ends, or stops with
# `wineserver -k`. Returns nonzero when wineboot fails (see DIR.boot.log).

use_wine_prefix() {
  local dir=$1 mode=${2:-reuse}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES='mscoree,mshtml='  # no Mono or Gecko installer prompts
  if [ "$mode" = fresh ] && [ -d "$dir" ]; then
    WINEPREFIX=$dir wineserver -k >/dev/null 2>&1 || true
    rm -rf "$dir"
  fi
  export WINEPREFIX=$dir
  if [ ! -f "$dir/.initialised" ]; then
    mkdir -p "$(dirname "$dir")"
    rm -rf "$dir"
    wineboot -i >"$dir.boot.log" 2>&1 || return 1
    wineserver -w >>"$dir.boot.log" 2>&1 || true
    touch "$dir/.initialised"
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver --persistent=30 || return 1
  # Start the prefix's system processes now, detached from the caller's
  # pipes: started by a test's program they would inherit its stdout, and
  # the test would wait for them to end.
  wineboot </dev/null >>"$dir.boot.log" 2>&1 || return 1
}
