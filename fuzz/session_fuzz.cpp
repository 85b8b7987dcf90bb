// A whole session fed from the fuzzer's bytes: framing, JSON-RPC dispatch,
// argument checks and output encoding, with handlers that answer at once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fake_collaborators.h"
#include "tools/catalogue.h"

using namespace stridemark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto server = buildServer(test::fakeCollaborators());
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  server->run(
      [&](char* buf, size_t n) -> long {
        // Small reads, so that texts straddle them.
        size_t take = std::min({n, input.size() - pos, size_t{7}});
        input.copy(buf, take, pos);
        pos += take;
        return static_cast<long>(take);
      },
      [](std::string_view) { return true; });
  return 0;
}
