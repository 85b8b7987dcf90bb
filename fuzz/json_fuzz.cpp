// The JSON reader and writer: whatever parses must re-encode, and the
// canonical form must read back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/gofmt.h"
#include "json/value.h"
#include "json/writer.h"

using namespace stridemark::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Value v;
  if (!parse(text, v, 1000)) return 0;
  Writer once(true);
  writeValue(once, v, true);
  Value again;
  if (!parse(once.text(), again, 1000)) abort();
  Writer twice(true);
  writeValue(twice, again, true);
  if (once.text() != twice.text()) abort();
  (void)plain(v);
  return 0;
}
