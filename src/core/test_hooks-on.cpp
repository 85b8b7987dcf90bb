/*
 * Test-build hooks that read the environment. A base URL override applies when the variable is set
 * and non-empty, and the decoding assumption is switched on only by exactly "1". I/O failures are
 * appended as lines to a named file.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/test_hooks.h"

namespace stridemark {

std::string garminBaseUrl() {
  const char* url = std::getenv("STRIDEMARK_GARMIN_BASE_URL");
  if (url != nullptr && *url != '\0') return url;
  return "https://connectapi.garmin.com";
}

bool assumeDecodingForTests() {
  const char* v = std::getenv("STRIDEMARK_TEST_ASSUME_DECODING");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void traceIoFailure(std::string_view what, unsigned long code) {
  const char* path = std::getenv("STRIDEMARK_TEST_IO_TRACE");
  if (path == nullptr || *path == '\0') return;
  // Opened on each call in append mode, so lines from successive failures accumulate; a path that
  // cannot be opened is silently ignored.
  if (std::FILE* f = std::fopen(path, "ab")) {
    std::string line = std::string(what) + " " + std::to_string(code) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace stridemark
