#include <gtest/gtest.h>

#include <cstdio>

// A run that tested nothing must not look green: a filter that selects no
// test fails, and a run whose every test skipped exits 77, which ctest
// counts as a skip only for the entries that declare it
// (SKIP_RETURN_CODE 77) and otherwise as a failure.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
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
