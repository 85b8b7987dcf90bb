#include "core/test_hooks.h"

namespace stridemark {

// The shipped build talks to Garmin only; nothing can redirect it.
std::string garminBaseUrl() { return "https://connectapi.garmin.com"; }

bool assumeDecodingForTests() { return false; }

void traceIoFailure(std::string_view, unsigned long) {}

}  // namespace stridemark
