/*
 * Checks how each hook follows its environment variable in a build with test hooks. The base URL
 * is replaced only by a non-empty value, and the decoding switch turns on only for exactly "1".
 * The I/O trace writes only while a trace file is named. Each case sets its variable through a
 * ScopedEnv that lasts one loop pass or block.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/test_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

// Builds with test hooks follow the variable when it is set and not empty.
TEST(BaseUrl, TestBuildsFollowTheVariable) {
  // An empty optional stands for the variable not being set at all, a separate case from the empty
  // string.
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

TEST(TestHooks, DecodingIsAssumedOnlyForOne) {
  const std::optional<std::string> absent;
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{absent, false}, {"", false}, {"0", false}, {"true", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    test::ScopedEnv env("STRIDEMARK_TEST_ASSUME_DECODING", c.value);
    EXPECT_EQ(assumeDecodingForTests(), c.want);
  }
}

TEST(TestHooks, IoTraceAppendsALineOnlyWhenAsked) {
  test::TempDir dir("io-trace");
  const std::string path = (dir.path / "trace").string();
  {
    // Runs with the variable absent and must write nothing. The file then holds only the two later
    // lines, each the text, a space and the code in decimal.
    test::ScopedEnv env("STRIDEMARK_TEST_IO_TRACE", std::nullopt);
    traceIoFailure("ReadFile", 109);
  }
  {
    test::ScopedEnv env("STRIDEMARK_TEST_IO_TRACE", path);
    traceIoFailure("ReadFile", 109);
    traceIoFailure("session: gone", 0);
  }
  EXPECT_EQ(test::readAll(path), "ReadFile 109\nsession: gone 0\n");
}

}  // namespace
}  // namespace stridemark
