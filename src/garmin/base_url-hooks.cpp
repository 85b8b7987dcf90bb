#include <cstdlib>

#include "garmin/garmin.h"

namespace stridemark {

// Test builds may point the client at a local substitute service.
std::string garminBaseUrl() {
  const char* url = std::getenv("STRIDEMARK_GARMIN_BASE_URL");
  if (url != nullptr && *url != '\0') return url;
  return "https://connectapi.garmin.com";
}

}  // namespace stridemark
