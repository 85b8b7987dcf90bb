// The environment a test needs beyond the plain run (a display, a keyring,
// the fake Garmin, the stand-in powershell.exe, ...), named once, beside
// the test, in the test file:
//
//   TEST_ENVIRONMENT(HttpFakeTest, fake_garmin);           // the whole suite
//   TEST_ENVIRONMENT(ZenityTest.LinkOpens..., display);   // one case
//
// A case named on its own takes only its own lines; the others take their
// suite's. Several lines give several environments; "plain" is the run
// without one, for a test that runs there and also elsewhere (against
// another system's libraries, say). Started with
// --environment=NAME[,NAME...], the test program runs the tests that name
// one of these and nothing else; without it, the tests that name none, or
// "plain". CMake reads these lines from the test files and makes
// each environment's ctest entry from its wrapper
// (test_environment() in tests/cmake/environments.cmake).
#pragma once

#include <string>
#include <vector>

namespace stridemark::test {

struct TestName {
  std::string suite;
  std::string name;
};

struct EnvironmentLine {
  std::string test;  // "Suite" or "Suite.Case"
  std::string environment;
};

// The lines the test files register, in no particular order.
std::vector<EnvironmentLine>& environmentLines();
bool addEnvironmentLine(const char* test, const char* environment);

// The gtest filter that runs, of the tests given, those that filter selects
// and that need one of environments (none, for the plain run): filter with
// the others left out. Sets problem (and returns "") when a line names no
// test given, or when no line names one of environments.
std::string environmentFilter(const std::string& filter, const std::vector<TestName>& tests,
                              const std::vector<EnvironmentLine>& lines,
                              const std::vector<std::string>& environments,
                              std::string* problem);

}  // namespace stridemark::test

#define STRIDEMARK_ENVIRONMENT_CONCAT2(a, b) a##b
#define STRIDEMARK_ENVIRONMENT_CONCAT(a, b) STRIDEMARK_ENVIRONMENT_CONCAT2(a, b)
#define TEST_ENVIRONMENT(suite_or_case, name)                        \
  [[maybe_unused]] static const bool STRIDEMARK_ENVIRONMENT_CONCAT( \
      kTestEnvironment, __LINE__) = ::stridemark::test::addEnvironmentLine(#suite_or_case, #name)
