#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/stdio.h"

namespace stridemark {

// Test builds only: the one place the program writes anything but protocol
// messages, and only when asked to.
void traceIoFailure(std::string_view what, unsigned long code) {
  const char* path = std::getenv("STRIDEMARK_TEST_IO_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "ab")) {
    std::string line = std::string(what) + " " + std::to_string(code) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace stridemark
