#include <gtest/gtest.h>

#include <string>

#include "garmin/garmin.h"
#include "support/scoped_env.h"

namespace stridemark {
namespace {

// The shipped build talks to Garmin whatever the environment says.
TEST(BaseUrl, ShippedBuildsIgnoreTheVariable) {
  test::ScopedEnv env("STRIDEMARK_GARMIN_BASE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(garminBaseUrl(), "https://connectapi.garmin.com");
}

}  // namespace
}  // namespace stridemark
