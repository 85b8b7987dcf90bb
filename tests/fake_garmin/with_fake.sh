#!/bin/sh
# Runs CMD... with a fake Garmin server: starts tests/fake_garmin/fake_garmin.js,
# exports STRIDEMARK_FAKE_GARMIN_URL (http://127.0.0.1:PORT) and, when openssl
# can make a throwaway self-signed certificate, STRIDEMARK_FAKE_GARMIN_TLS_URL
# (https://127.0.0.1:PORT2, a server no client should trust). Stops the fake
# afterwards and exits with CMD's status.
#
#   tests/fake_garmin/with_fake.sh build/linux-test/stridemark_tests --environment=fake_garmin
#   tests/fake_garmin/with_fake.sh wine build/windows-test/stridemark_tests.exe --environment=fake_garmin
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! command -v node >/dev/null 2>&1; then
  echo "with_fake.sh: node is missing; run scripts/setup.sh" >&2
  exit 1
fi

tls=
if command -v openssl >/dev/null 2>&1 &&
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1; then
  tls=1
fi

if [ -n "$tls" ]; then
  node "$here/fake_garmin.js" --port-file "$dir/port" \
    --tls-cert "$dir/cert.pem" --tls-key "$dir/key.pem" --tls-port-file "$dir/tlsport" &
else
  node "$here/fake_garmin.js" --port-file "$dir/port" &
fi
pid=$!

i=0
while [ ! -s "$dir/port" ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "with_fake.sh: the fake Garmin server did not start" >&2
    exit 1
  fi
  sleep 0.05
done

STRIDEMARK_FAKE_GARMIN_URL="http://127.0.0.1:$(cat "$dir/port")"
export STRIDEMARK_FAKE_GARMIN_URL
if [ -n "$tls" ]; then
  STRIDEMARK_FAKE_GARMIN_TLS_URL="https://127.0.0.1:$(cat "$dir/tlsport")"
  export STRIDEMARK_FAKE_GARMIN_TLS_URL
fi

"$@"
