#!/usr/bin/env bash
# Installs the pinned mcpb from packaging/package-lock.json; quick when the
# lock file has not changed since the last install.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
stamp=$here/node_modules/.stridemark-lock.sha256
want=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [ ! -x "$here/node_modules/.bin/mcpb" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  (cd "$here" && npm ci --no-audit --no-fund) >&2
  echo "$want" >"$stamp"
fi
