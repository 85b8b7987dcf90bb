#!/usr/bin/env bash
# Sets up the machine, builds the release Linux binary and runs it as the MCP
# server on this process's stdin and stdout:
#
#   scripts/serve.sh
#
# Nothing but the server's protocol messages reaches stdout. Set-up and build
# output goes to build/logs; on failure its tail goes to stderr.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build/logs
log=build/logs/serve-build.log

# Neither step may read stdin: it belongs to the host.
scripts/setup.sh </dev/null >&2
if ! { cmake --preset linux && ninja -C build/linux stridemark; } >"$log" 2>&1 </dev/null; then
  echo "serve: the build failed; last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
exec build/linux/stridemark "$@"
