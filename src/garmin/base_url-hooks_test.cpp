#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "garmin/garmin.h"

namespace stridemark {
namespace {

// Builds with test hooks follow the variable when it is set and not empty.
TEST(BaseUrl, TestBuildsFollowTheVariable) {
  static char unset[] = "STRIDEMARK_GARMIN_BASE_URL=";
  static char local[] = "STRIDEMARK_GARMIN_BASE_URL=http://127.0.0.1:9";
  putenv(unset);
  EXPECT_EQ(garminBaseUrl(), "https://connectapi.garmin.com");
  putenv(local);
  std::string url = garminBaseUrl();
  putenv(unset);
  EXPECT_EQ(url, "http://127.0.0.1:9");
}

}  // namespace
}  // namespace stridemark
