#!/usr/bin/env bash
# Unpacks an MCP bundle with mcpb and starts its server as a host would,
# from the manifest's mcp_config with ${__dirname} replaced: the Linux binary
# directly and the Windows exe under Wine (a private prefix below build/).
# Each must answer initialize and tools/list as the manifest declares.
#
#   packaging/check_bundle.sh BUNDLE.mcpb
#
# Prints one line per platform and ends with "N passed, N failed, N skipped".
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bundle=$(realpath "${1:?usage: check_bundle.sh BUNDLE.mcpb}")

"$here/npm-ci.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-unpacked.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

if ! "$here/node_modules/.bin/mcpb" unpack "$bundle" "$tmp/bundle" >"$tmp/unpack.log" 2>&1; then
  cat "$tmp/unpack.log"
  give_up "check_bundle: mcpb unpack failed (above)"
fi

# The host starts the unpacked files, so the Linux binary must still be
# executable.
if node "$here/run-bundle.mjs" "$tmp/bundle" linux; then
  add_counts 1 0
else
  add_counts 0 1
fi

# shellcheck source=../tests/wine/prefix.sh
. "$root/tests/wine/prefix.sh"
if ! use_wine_prefix "$root/build/wine/packaging"; then
  echo "win32: wineboot failed; see $root/build/wine/packaging.boot.log"
  add_counts 0 1
elif node "$here/run-bundle.mjs" "$tmp/bundle" win32; then
  add_counts 1 0
else
  add_counts 0 1
fi
wineserver -k >/dev/null 2>&1 || true

print_summary
