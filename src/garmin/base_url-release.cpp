#include "garmin/garmin.h"

namespace stridemark {

// The shipped build talks to Garmin only; nothing can redirect it.
std::string garminBaseUrl() { return "https://connectapi.garmin.com"; }

}  // namespace stridemark
