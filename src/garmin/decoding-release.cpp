/*
 * Release builds never act as if the HTTP client decompressed.
 */
#include "garmin/http.h"

namespace stridemark {

bool assumeDecodingForTests() { return false; }

}  // namespace stridemark
