/*
 * Checks environmentFilter against seven fixed tests and lines that cover several cases. These are
 * suite lines, case lines that override their suite, an explicit "plain" line, and runs that ask
 * for several environments. It also checks that a filter comes back unchanged when nothing is left
 * out, and that the two error messages appear.
 */
#include "support/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stridemark::test {
namespace {

const std::vector<TestName> kTests = {
    {"Json", "Parses"},      {"Json", "Writes"},          {"Zenity", "Saves"},
    {"Zenity", "OpensLink"}, {"Store", "Saves"},          {"Store", "KeepsBytes"},
    {"Store", "Prompts"},
};
const std::vector<EnvironmentLine> kLines = {
    {"Zenity", "display"},        {"Zenity", "wayland"},   {"Zenity.OpensLink", "display"},
    {"Store", "keyring"},         {"Store", "keepassxc"},  {"Store.KeepsBytes", "keyring"},
    {"Store.Prompts", "locked"},  {"Json.Writes", "plain"},  {"Json.Writes", "display"},
};

// Suites come out in sorted order (Json, Store, Zenity). For "wayland", only Zenity.Saves runs:
// Json and Store drop as whole suites and Zenity.OpensLink is listed alone.
TEST(EnvironmentFilter, EachRunTakesItsOwnTests) {
  struct Case {
    const char* filter;
    std::vector<std::string> environments;
    const char* want;
  } cases[] = {
      // The plain run leaves out every test that needs an environment.
      {"*", {}, "*-Store.*:Zenity.*"},
      {"", {}, "*-Store.*:Zenity.*"},
      // A case's own lines replace its suite's.
      {"*", {"display"}, "*-Json.Parses:Store.*"},
      {"*", {"wayland"}, "*-Json.*:Store.*:Zenity.OpensLink"},
      // "plain": the run without an environment, and the others named.
      {"*", {"plain"}, "*-Store.*:Zenity.*"},
      {"*", {"keyring"}, "*-Json.*:Store.Prompts:Zenity.*"},
      {"*", {"keepassxc"}, "*-Json.*:Store.KeepsBytes:Store.Prompts:Zenity.*"},
      {"*", {"locked"}, "*-Json.*:Store.Saves:Store.KeepsBytes:Zenity.*"},
      // The caller's own filter still narrows, its negative part kept.
      {"Json.*", {}, "Json.*-Store.*:Zenity.*"},
      {"J*-Json.Writes", {}, "J*-Json.Writes:Store.*:Zenity.*"},
      {"Store.*:Zenity.*", {"display"}, "Store.*:Zenity.*-Json.Parses:Store.*"},
      // Several environments: what needs any of them.
      {"*", {"keepassxc", "locked"}, "*-Json.*:Store.KeepsBytes:Zenity.*"},
  };
  // Each case must give the exact filter and leave problem empty; the streamed text names the
  // failing case.
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(environmentFilter(c.filter, kTests, kLines, c.environments, &problem), c.want)
        << c.filter << " in " << testing::PrintToString(c.environments);
    EXPECT_EQ(problem, "");
  }
}

// With no lines, Json.Parses runs in the plain run and nothing is excluded, so the filter is
// returned untouched.
TEST(EnvironmentFilter, NothingToLeaveOutKeepsTheFilter) {
  std::string problem;
  EXPECT_EQ(environmentFilter("Json.*", {{"Json", "Parses"}}, {}, {}, &problem), "Json.*");
}

TEST(EnvironmentFilter, LinesThatNameNothingFail) {
  std::string problem;
  // An unknown suite fails.
  EXPECT_EQ(environmentFilter("*", kTests, {{"Nowhere", "display"}}, {}, &problem), "");
  EXPECT_EQ(problem, "TEST_ENVIRONMENT(Nowhere, display) names no test");
  problem.clear();
  // A known suite with an unknown case also fails, since only a suite or a full case name matches.
  EXPECT_EQ(environmentFilter("*", kTests, {{"Zenity.Closes", "display"}}, {}, &problem), "");
  EXPECT_EQ(problem, "TEST_ENVIRONMENT(Zenity.Closes, display) names no test");
  problem.clear();
  // "display" is named by a line but "dispaly" is not, so the run stops at the second one.
  EXPECT_EQ(environmentFilter("*", kTests, kLines, {"display", "dispaly"}, &problem), "");
  EXPECT_EQ(problem, "no test needs the environment \"dispaly\"");
}

}  // namespace
}  // namespace stridemark::test
