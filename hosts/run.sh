#!/usr/bin/env bash
# Runs the real hosts (Claude Code and Codex, pinned in hosts/package-lock.json)
# against one Linux server binary:
#
#   hosts/run.sh build/linux-test/stridemark
#
# First the desktop-discovery journey, which lays out its own session bus and
# display where a systemd desktop puts them (in private namespaces when it
# can); then the journeys in each host
# inside a private keyring (tests/keyring/with_keyring.sh), the fake Garmin
# and an Xvfb display. The TAP log goes to build/logs/hosts.log, the JUnit
# reports the counts come from to hosts-desktop.xml and hosts-journey.xml;
# failures are shown. Ends with "N passed, N failed, N skipped"; a skip fails unless
# tests/expected-skips lists it for hosts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath -m "${1:?usage: hosts/run.sh SERVER_BINARY}")
log_dir=$root/build/logs
mkdir -p "$log_dir"
log=$log_dir/hosts.log
run_name=hosts
# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

if [ ! -x "$bin" ]; then
  give_up "hosts: $bin is missing"
fi
if [ ! -x "$root/hosts/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex" ] ||
  [ ! -x "$root/hosts/node_modules/@anthropic-ai/claude-code-linux-x64/claude" ]; then
  give_up "hosts: run scripts/setup.sh first (hosts/node_modules is missing)"
fi

: >"$log"
rc=0
# The discovery journey needs /run/user/<uid>/bus and display :0, which a
# desktop or another test may be using. Where unshare may (as root) it runs
# in private mount and network namespaces: its own /tmp and /run (so its own
# X and bus sockets and lock files) and a network of loopback alone. Without
# them it shares the machine's and skips when those places are taken. A
# checkout that itself lies under /tmp or /run is carried over into the new
# ones (through /srv, which only this namespace sees replaced).
isolate=()
if unshare --mount --net true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  isolate=(env STRIDEMARK_ROOT="$root" unshare --mount --net sh -c 'ip link set lo up &&
    case $STRIDEMARK_ROOT in
      /tmp/* | /run/*) mkdir -p /srv && mount --rbind "$STRIDEMARK_ROOT" /srv ;;
    esac &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp &&
    mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/user &&
    case $STRIDEMARK_ROOT in
      /tmp/* | /run/*) mkdir -p "$STRIDEMARK_ROOT" && mount --rbind /srv "$STRIDEMARK_ROOT" ;;
    esac &&
    exec "$@"' isolated)
fi
junit_reporters "$log_dir/hosts-desktop.xml"
(cd "$root/hosts" && STRIDEMARK_BIN=$bin timeout 300 "${isolate[@]}" \
  sh "$root/tests/fake_garmin/with_fake.sh" \
  node --test "${reporters[@]}" tests/desktop.test.mjs) >>"$log" 2>&1 </dev/null || rc=$?
junit_reporters "$log_dir/hosts-journey.xml"
(cd "$root/hosts" && STRIDEMARK_BIN=$bin timeout 600 \
  "$root/tests/keyring/with_keyring.sh" \
  sh "$root/tests/fake_garmin/with_fake.sh" \
  "$root/tests/dialogs/with_xvfb.sh" \
  node --test --test-concurrency=1 "${reporters[@]}" tests/journey.test.mjs) >>"$log" 2>&1 </dev/null || rc=$?

# Both runs' reports; a runner that failed itself counts once.
# shellcheck disable=SC2046 # three numbers
add_counts $(junit_counts "$rc" "$log_dir/hosts-desktop.xml" "$log_dir/hosts-journey.xml")
# Each journey's time and the reasons for any skip.
grep -E '^ *# ((Claude Code|Codex).* journey: [0-9]+ ms|server ended)|# SKIP' "$log" | sed 's/; model requests.*//; s/^ *//' || true
if [ "$failed" -ne 0 ]; then
  echo "hosts: failures; full log in $log" >&2
  awk '/^ *not ok /{show=1} show{print} show && /^ *\.\.\.$/{show=0}' "$log" | head -n 300 >&2 || true
  [ "$rc" -ne 0 ] && tail -n 20 "$log" >&2
fi
print_summary
