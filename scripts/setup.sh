#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine, as
# root. Idempotent, and quick when everything is already there.
#
#   scripts/setup.sh          apt packages + the npm packages of e2e/, hosts/
#                             and tests/powershell_parse/ (npm ci), and the
#                             hosts' Windows builds (build/hosts-windows)
#
# Verbose output goes to build/logs/setup.log; on failure its tail is shown.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# Debian packages, one per line. Add yours with a word on why.
packages=(
  cmake ninja-build g++ pkg-config clang-format
  shellcheck                         # the includes lane lints every shell script
  libgtest-dev libbenchmark-dev      # unit tests, benchmarks
  clang                              # libFuzzer targets
  g++-mingw-w64-x86-64-posix         # the Windows cross build
  wine wine64                        # Windows tests
  libcurl4-openssl-dev               # HTTPS on Linux
  libcurl3-gnutls                    # the libcurl the program falls back to (its test)
  libsecret-1-dev gnome-keyring libsecret-tools dbus dbus-x11  # credential store on Linux
  gcr                                # the keyring's unlock prompt (locked-keyring tests)
  keepassxc                          # the keyrings lane: KeePassXC's Secret Service, the other
                                     # keyring of desktops without gnome-keyring
  libkf5wallet-bin                   # the keyrings lane: kwalletd5, KDE's Secret Service
  libqca-qt5-2-plugins               # kwalletd5's Secret Service sessions (QCA's OpenSSL plugin)
  libglib2.0-dev                     # GIO for tests/fake_secret_service (also libsecret-1-dev's)
  debootstrap                        # the Debian 13 chroot of the debian13 lane
  dpkg-dev                           # the Debian package: dpkg-shlibdeps finds its glibc dependency
  lintian                            # the Debian package's check: no error or warning
  man-db                             # the Debian package's check: man -w finds the manual page
  zenity xvfb xdotool                # dialogs on Linux and their tests
  x11-utils                          # xwininfo: the stacking order of the winforms lane's windows
  kdialog                            # the dialogs of KDE desktops without zenity, tested too
  qtwayland5                         # kdialog on Wayland (Qt 5's Wayland backend), tested in the Wayland lane
  sway wtype                         # the Wayland lane: a headless compositor with no X server,
                                     # and a virtual keyboard for its windows
  grim                               # the README pictures of the windows on Wayland
  iproute2                           # loopback in the host lane's private network namespace
  openssl                            # the fake Garmin's throwaway TLS certificate
  libclang-rt-dev                    # libFuzzer runtime
  ca-certificates
)

log_dir=$root/build/logs
mkdir -p "$log_dir"
log=$log_dir/setup.log
: >"$log"

fail() {
  echo "setup: $*" >&2
  if [ -s "$log" ]; then
    echo "--- last lines of $log ---" >&2
    tail -n 30 "$log" >&2
  fi
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != 'install ok installed' ]; then
    missing+=("$p")
  fi
done
# Node.js 18 or later with npm; Debian's own packages when nothing suitable
# is there (a machine may carry a newer Node.js with npm bundled).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 18 ]; then
  missing+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    fail "missing packages (run as root to install): ${missing[*]}"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >>"$log" 2>&1 || fail "apt-get update failed"
  apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1 ||
    fail "apt-get install failed: ${missing[*]}"
fi

# The npm packages, each folder from its lock file: the e2e client (e2e/),
# the real hosts the host lane drives (hosts/: Claude Code and Codex, whose
# Linux programs come in their optional per-platform packages) and the
# PowerShell parser check (tests/powershell_parse/). A folder is skipped
# while its lock file is unchanged since its last install.
for dir in e2e hosts tests/powershell_parse; do
  stamp=$root/$dir/node_modules/.stridemark-lock.sha256
  want=$(sha256sum "$root/$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$root/$dir" && npm ci --no-audit --no-fund) >>"$log" 2>&1 || fail "npm ci failed in $dir/"
    echo "$want" >"$stamp"
  fi
done

# The hosts' Windows builds for the Wine 10 lane (scripts/wine10.sh), from
# hosts/package-lock.json: installed as on Windows x64 for their files only
# (no install scripts; nothing runs them on Linux), into build/hosts-windows.
win=$root/build/hosts-windows
stamp=$win/node_modules/.stridemark-lock.sha256
want=$(sha256sum "$root/hosts/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  mkdir -p "$win"
  cp "$root/hosts/package.json" "$root/hosts/package-lock.json" "$win/"
  (cd "$win" && npm ci --os=win32 --cpu=x64 --ignore-scripts --no-audit --no-fund) >>"$log" 2>&1 ||
    fail "npm ci failed for the hosts' Windows builds (build/hosts-windows)"
  echo "$want" >"$stamp"
fi
