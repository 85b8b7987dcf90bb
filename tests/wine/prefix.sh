# shellcheck shell=bash
# Sourced: prepares a private Wine prefix below build/ and exports it.
#
#   use_wine_prefix DIR          initialise DIR once, reuse it afterwards
#   use_wine_prefix DIR fresh    start from an empty prefix every time
#
# Starts one wineserver for the prefix that runs until `wineserver -k`, which
# every caller ends with (it writes the registry back to the prefix's files).
# The registry, and the Credential Manager's store in it, then lives in that
# one server for the whole run. A server that outlives its programs only for
# a while would end in a gap between two tests; the next program would then
# start one through Debian's wineserver wrapper, which passes -p0, so that
# from then on the server ends and restarts between any two programs and a
# program that connects while it shuts down is killed ("wine client error:
# recvmsg: Connection reset by peer"). Returns nonzero when wineboot fails
# (see DIR.boot.log).
#
#   wine_server_pid              the pid of the prefix's wineserver, if any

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
  wineserver --persistent || return 1
  # Start the prefix's system processes now, detached from the caller's
  # pipes: started by a test's program they would inherit its stdout, and
  # the test would wait for them to end.
  if ! wineboot </dev/null >>"$dir.boot.log" 2>&1; then
    wineserver -k >/dev/null 2>&1 || true
    return 1
  fi
}

# A wineserver works in its prefix's server folder, server-DEV-INODE of the
# prefix (under /tmp, in a folder that Debian's Wine names in
# $WINEPREFIX/wineserver).
wine_server_pid() {
  local dir p
  dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for p in $(pgrep -x wineserver64 || pgrep -x wineserver || true); do
    if [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$dir" ]; then
      echo "$p"
    fi
  done
}
