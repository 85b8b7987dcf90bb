# Runs of stridemark_tests.exe under Wine, one line each, read by run.sh:
#
#   wine_case NAME [--with-fake] [VAR=value ...] -- [gtest arguments ...]
#
# --with-fake starts the fake Garmin server around the run
# (tests/fake_garmin/with_fake.sh), which exports its address to the tests.
# Give each run a filter when some tests need an environment of their own.

wine_case unit --
# The HTTP tests once more with WinHTTP judging its answers as a client that
# decompresses (Windows 8.1 and later); Wine's refuses the option itself.
wine_case http-decoding --with-fake STRIDEMARK_TEST_ASSUME_DECODING=1 WINEDEBUG=-all -- --gtest_filter=Http*
