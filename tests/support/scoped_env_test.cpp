#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace stridemark::test {
namespace {

constexpr char kName[] = "STRIDEMARK_TEST_SCOPED_ENV";

// What the code under test sees through the C runtime. Windows' getenv
// answers in the ANSI code page, so only ASCII values are compared there.
std::optional<std::string> crtValue() {
  const char* v = std::getenv(kName);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool ascii(const std::optional<std::string>& v) {
  return !v || std::all_of(v->begin(), v->end(), [](char c) { return c >= 0; });
}

TEST(ScopedEnv, RestoresTheEarlierValueOrAbsence) {
  struct Case {
    std::optional<std::string> before, during;
  };
  const Case cases[] = {
      {std::nullopt, "set"},     {std::nullopt, std::nullopt},    {"earlier", "later"},
      {"earlier", std::nullopt}, {"Zo\u00eb \u00e9t\u00e9", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.value_or("(absent)") + " -> " + c.during.value_or("(absent)"));
    setEnv(kName, c.before);
    {
      ScopedEnv env(kName, c.during);
      EXPECT_EQ(getEnv(kName), c.during);
      if (ascii(c.during)) {
        EXPECT_EQ(crtValue(), c.during);
      }
    }
    EXPECT_EQ(getEnv(kName), c.before);
    if (ascii(c.before)) {
      EXPECT_EQ(crtValue(), c.before);
    }
  }
  setEnv(kName, std::nullopt);
}

// Nested scopes unwind in order.
TEST(ScopedEnv, NestedScopesUnwind) {
  setEnv(kName, "outer");
  {
    ScopedEnv a(kName, "a");
    {
      ScopedEnv b(kName, std::nullopt);
      EXPECT_EQ(getEnv(kName), std::nullopt);
    }
    EXPECT_EQ(getEnv(kName), "a");
  }
  EXPECT_EQ(getEnv(kName), "outer");
  setEnv(kName, std::nullopt);
}

}  // namespace
}  // namespace stridemark::test
