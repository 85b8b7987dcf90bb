#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "garmin/garmin.h"
#include "support/scoped_env.h"

namespace stridemark {
namespace {

// Builds with test hooks follow the variable when it is set and not empty.
TEST(BaseUrl, TestBuildsFollowTheVariable) {
  const std::optional<std::string> absent;
  struct Case {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {absent, "https://connectapi.garmin.com"},
      {"", "https://connectapi.garmin.com"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    test::ScopedEnv env("STRIDEMARK_GARMIN_BASE_URL", c.value);
    EXPECT_EQ(garminBaseUrl(), c.want);
  }
}

}  // namespace
}  // namespace stridemark
