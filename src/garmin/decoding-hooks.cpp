#include <cstdlib>
#include <cstring>

#include "garmin/http.h"

namespace stridemark {

// Test builds may make the WinHTTP client act as if it decompressed.
bool assumeDecodingForTests() {
  const char* v = std::getenv("STRIDEMARK_TEST_ASSUME_DECODING");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace stridemark
