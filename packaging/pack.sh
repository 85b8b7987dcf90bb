#!/usr/bin/env bash
# Packs the MCP bundle from two built binaries:
#
#   packaging/pack.sh OUT.mcpb LINUX_BINARY WINDOWS_EXE
#
# The bundle holds manifest.json (with LINUX_BINARY's version), icon.png, server/stridemark and
# server/stridemark.exe. Pack on Linux: the archive keeps the Linux binary's
# run bits. Installs the pinned mcpb (npm ci) when it is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: pack.sh OUT.mcpb LINUX_BINARY WINDOWS_EXE}
linux_bin=${2:?usage: pack.sh OUT.mcpb LINUX_BINARY WINDOWS_EXE}
win_exe=${3:?usage: pack.sh OUT.mcpb LINUX_BINARY WINDOWS_EXE}

"$here/npm-ci.sh"

stage=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-bundle.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/server"
# The manifest takes its version from the Linux binary, which announces
# the one written in CMakeLists.txt.
node "$here/manifest.mjs" stamp "$linux_bin" "$stage/manifest.json"
cp "$here/icon.png" "$stage/"
install -m 755 "$linux_bin" "$stage/server/stridemark"
install -m 755 "$win_exe" "$stage/server/stridemark.exe"

mkdir -p "$(dirname "$out")"
rm -f "$out"
"$here/node_modules/.bin/mcpb" pack "$stage" "$out"
