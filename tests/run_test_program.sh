#!/bin/sh
# Starts a test program for a ctest entry's wrapper (Xvfb, keyring, fake
# Garmin): directly, or through $STRIDEMARK_TEST_RUNNER when that is set
# (scripts/debian13.sh: inside its Debian 13 chroot).
#
#   tests/run_test_program.sh PROGRAM [ARG...]
if [ -n "${STRIDEMARK_TEST_RUNNER:-}" ]; then
  exec "$STRIDEMARK_TEST_RUNNER" "$@"
fi
exec "$@"
