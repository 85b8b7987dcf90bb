#!/usr/bin/env bash
# Checks that a shipped Windows executable needs nothing but Windows' own
# DLLs and is built for the GUI subsystem (no console window at start).
#
#   tests/wine/check-pe.sh build/windows/stridemark.exe
#
# Prints one line per failed check and ends with "N passed, N failed, N skipped".
set -euo pipefail

exe=${1:?usage: check-pe.sh EXE}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# DLLs that every Windows 10 and later system has. The C runtime is either
# msvcrt or the universal CRT, depending on the toolchain.
allowed='^(kernel32|advapi32|winhttp|bcrypt|user32|shell32|ole32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'

# shellcheck source=../summary.sh
. "$(dirname "$0")/../summary.sh"
headers=$("$objdump" -p "$exe") || {
  echo "check-pe: cannot read $exe"
  add_counts 0 2
  print_summary
  exit 1
}

bad=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' |
  grep -Ev "$allowed" || true)
expect_none "$bad" "check-pe: $exe imports DLLs that are not part of Windows:"

if grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers"; then
  add_counts 1 0
else
  echo "check-pe: $exe is not built for the Windows GUI subsystem:" \
    "$(grep '^Subsystem' <<<"$headers" || echo 'no Subsystem line')"
  add_counts 0 1
fi

print_summary
