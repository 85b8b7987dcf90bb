// Everything a build with test hooks obeys, and nothing else. CMake's
// STRIDEMARK_TEST_HOOKS option picks the file behind this header:
// test_hooks-on.cpp in test builds, test_hooks-off.cpp in the shipped build,
// where each hook is inert and none of the variables below is read (the
// names do not occur in the program).
#pragma once

#include <string>
#include <string_view>

namespace stridemark {

// The Garmin personal API origin, "https://connectapi.garmin.com".
// Test builds: STRIDEMARK_GARMIN_BASE_URL instead, when set and not empty,
// so that the client talks to a local substitute service.
std::string garminBaseUrl();

// False in the shipped build; the libcurl client always decompresses and
// never asks. Test builds: true when STRIDEMARK_TEST_ASSUME_DECODING is "1";
// the WinHTTP client then judges its answers as a client that decompresses
// does, although Wine's WinHTTP refuses the option, so that the tests under
// Wine run the path taken on Windows 8.1 and later.
bool assumeDecodingForTests();

// Does nothing in the shipped build. Test builds: appends "WHAT CODE" as one
// line to the file named by STRIDEMARK_TEST_IO_TRACE, when set and not
// empty; the start-up stress driver (bench/starts) reads it to tell which
// call ended a session. The one place the program writes anything but
// protocol messages.
void traceIoFailure(std::string_view what, unsigned long code);

}  // namespace stridemark
