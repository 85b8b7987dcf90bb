// Garmin's activity search answers: the one-pass decoder must never crash,
// whatever arrives.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "garmin/garmin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<stridemark::GarminActivity> activities;
  stridemark::decodeActivities(std::string_view(reinterpret_cast<const char*>(data), size),
                               activities);
  return 0;
}
