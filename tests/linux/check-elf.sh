#!/usr/bin/env bash
# Checks that a Linux stridemark needs nothing from the user's system but
# glibc: the C++ runtime is linked in, libcurl and libsecret are loaded on
# first use, and no glibc symbol is newer than the oldest glibc README
# promises (a statically linked runtime can quietly raise it).
#
#   tests/linux/check-elf.sh build/linux/stridemark
#
# Prints one line per failed check and ends with "N passed, N failed, N skipped".
set -euo pipefail

bin=${1:?usage: check-elf.sh BINARY}
oldest_glibc=2.35

# shellcheck source=../summary.sh
. "$(dirname "$0")/../summary.sh"
if ! dynamic=$(readelf -d "$bin") || ! symbols=$(objdump -T "$bin"); then
  echo "check-elf: cannot read $bin"
  add_counts 0 2
  print_summary
  exit 1
fi

bad=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" |
  grep -Ev '^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux-x86-64\.so\.2)$' || true)
expect_none "$bad" "check-elf: $bin needs libraries beyond glibc:"

newer=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$symbols" | sort -u | sed 's/^GLIBC_//' |
  while read -r v; do
    if [ "$(printf '%s\n%s\n' "$v" "$oldest_glibc" | sort -V | tail -n 1)" != "$oldest_glibc" ]; then
      grep -E "\(GLIBC_$v\)" <<<"$symbols" | awk '{print $NF "@GLIBC_'"$v"'"}'
    fi
  done)
expect_none "$newer" "check-elf: $bin needs glibc symbols newer than $oldest_glibc:"

print_summary
