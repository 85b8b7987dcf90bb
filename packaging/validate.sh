#!/usr/bin/env bash
# Checks the MCP bundle and the release metadata against built binaries:
#
#   packaging/validate.sh LINUX_BINARY WINDOWS_EXE
#
#   manifest   mcpb validate on packaging/manifest.json stamped with the
#              version LINUX_BINARY announces
#   catalogue  the manifest's tools equal what LINUX_BINARY announces
#   units      node --test packaging/tests (the helpers below, on WINDOWS_EXE,
#              and that neither binary has test hooks)
#   versions   serverInfo and the exe's version resource agree; the
#              exe's application manifest says asInvoker and UTF-8
#   linkage    LINUX_BINARY needs only glibc, none newer than README says
#              (tests/linux/check-elf.sh)
#   bundle     a bundle packed from both binaries unpacks and its servers,
#              started as its manifest says, answer (Linux, and Wine)
#
# Both should be the shipped builds (presets linux and windows). One line per
# failed check; ends with "N passed, N failed, N skipped". Logs go to
# build/logs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
linux_bin=$(realpath "${1:?usage: validate.sh LINUX_BINARY WINDOWS_EXE}")
win_exe=$(realpath "${2:?usage: validate.sh LINUX_BINARY WINDOWS_EXE}")
logs=$root/build/logs
mkdir -p "$logs"

# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

# check NAME CMD...: one check; its output goes to build/logs/packaging-NAME.log.
check() { run_check "$logs/packaging-$1.log" "$@"; }

if ! "$here/npm-ci.sh" >"$logs/packaging-npm.log" 2>&1 </dev/null; then
  tail -n 30 "$logs/packaging-npm.log"
  give_up "FAILED npm ci in packaging/ (log: $logs/packaging-npm.log)"
fi

# mcpb validate also looks for the icon beside the manifest.
stamped=$root/build/packaging/manifest
mkdir -p "$stamped"
cp "$here/icon.png" "$stamped/"
# shellcheck disable=SC2016 # expanded by the inner shell
check manifest sh -c 'node "$1/manifest.mjs" stamp "$2" "$3/manifest.json" &&
  "$1/node_modules/.bin/mcpb" validate "$3/manifest.json"' sh "$here" "$linux_bin" "$stamped"
check catalogue node "$here/manifest.mjs" check "$linux_bin"
check units env STRIDEMARK_EXE="$win_exe" STRIDEMARK_LINUX_BIN="$linux_bin" node --test "$here/tests/"
check versions node "$here/versions.mjs" "$linux_bin" "$win_exe"
check linkage "$root/tests/linux/check-elf.sh" "$linux_bin"

bundle=$root/build/packaging/stridemark-check.mcpb
check pack "$here/pack.sh" "$bundle" "$linux_bin" "$win_exe"
check bundle "$here/check_bundle.sh" "$bundle"

print_summary
