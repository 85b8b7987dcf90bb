#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/platform.h"

// A run that tested nothing must not look green: a filter that selects no
// test fails, and a run whose every test skipped exits 77, which ctest
// counts as a skip only for the entries that declare it
// (SKIP_RETURN_CODE 77) and otherwise as a failure.
//
// --environment=NAME[,NAME...] runs the tests that need one of these
// (support/environment.h) and nothing else; without it the tests that need
// an environment are left out.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> environments;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--environment=", 14) == 0) {
      std::string list = argv[i] + 14;
      for (size_t from = 0; from <= list.size();) {
        size_t comma = std::min(list.find(',', from), list.size());
        environments.push_back(list.substr(from, comma - from));
        from = comma + 1;
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (argc > 1) {
    std::fprintf(stderr, "unknown argument \"%s\"\n", argv[1]);
    return 1;
  }

  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  std::vector<stridemark::test::TestName> tests;
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      tests.push_back({suite.name(), suite.GetTestInfo(j)->name()});
    }
  }
  std::string problem;
  std::string filter = stridemark::test::environmentFilter(
      GTEST_FLAG_GET(filter), tests, stridemark::test::environmentLines(), environments, &problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  GTEST_FLAG_SET(filter, filter);
  // The report a lane asked for is this run's; the test programs this run
  // starts as helpers must not write theirs over it.
  stridemark::test::setEnv("GTEST_OUTPUT", std::nullopt);

  int status = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) return status;
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (run.test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter \"%s\"\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  if (status == 0 && run.skipped_test_count() == run.test_to_run_count()) {
    std::fprintf(stderr, "every selected test skipped\n");
    return 77;
  }
  return status;
}
