#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/test_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

// The shipped build talks to Garmin whatever the environment says.
TEST(BaseUrl, ShippedBuildsIgnoreTheVariable) {
  test::ScopedEnv env("STRIDEMARK_GARMIN_BASE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(garminBaseUrl(), "https://connectapi.garmin.com");
}

// The other hooks are inert as well, with their variables set.
TEST(TestHooks, ShippedBuildsIgnoreTheirVariables) {
  test::TempDir dir("io-trace");
  const std::filesystem::path path = dir.path / "trace";
  test::ScopedEnv decoding("STRIDEMARK_TEST_ASSUME_DECODING", "1");
  test::ScopedEnv trace("STRIDEMARK_TEST_IO_TRACE", path.string());
  EXPECT_FALSE(assumeDecodingForTests());
  traceIoFailure("ReadFile", 109);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace stridemark
