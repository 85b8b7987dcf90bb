// The token answer check and the Unicode trim it uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "garmin/garmin.h"

// Any accepted token must be nonempty and free of whitespace, angle brackets and double quotes,
// and trimming must never lengthen the input; abort reports a failure to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string token;
  if (stridemark::checkToken(body, token)) {
    if (token.empty() || token.find_first_of(" \t\r\n<>\"") != std::string::npos) abort();
  }
  std::string_view trimmed = stridemark::trimSpace(body);
  if (trimmed.size() > body.size()) abort();
  return 0;
}
