// The date range check: accepted dates must have the fixed form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "activities/queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  size_t a = s.size() / 3, b = 2 * s.size() / 3;
  stridemark::DateRange d{s.substr(0, a), s.substr(a, b - a), s.substr(b)};
  if (!d.validate()) {
    if (d.start.size() != 10 || d.end.size() != 10 || d.end < d.start || d.sport.size() > 80)
      abort();
  }
  return 0;
}
