#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "garmin/garmin.h"

namespace stridemark {
namespace {

// The shipped build talks to Garmin whatever the environment says.
TEST(BaseUrl, ShippedBuildsIgnoreTheVariable) {
  static char unset[] = "STRIDEMARK_GARMIN_BASE_URL=";
  static char local[] = "STRIDEMARK_GARMIN_BASE_URL=http://127.0.0.1:9";
  putenv(local);
  std::string url = garminBaseUrl();
  putenv(unset);
  EXPECT_EQ(url, "https://connectapi.garmin.com");
}

}  // namespace
}  // namespace stridemark
