// A whole session fed from the fuzzer's bytes: framing, JSON-RPC dispatch,
// argument checks and output encoding, with handlers that answer at once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fake_collaborators.h"
#include "support/session.h"
#include "tools/catalogue.h"

using namespace stridemark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto server = buildServer(test::fakeCollaborators());
  // Small reads, so that texts straddle them.
  test::runSession(*server, std::string_view(reinterpret_cast<const char*>(data), size), 0, nullptr,
                   {.readSize = 7});
  return 0;
}
