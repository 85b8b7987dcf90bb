// Comparing byte strings that may be large or binary (a child's output at
// its limit): a mismatch shows each side's size and how it begins, not
// megabytes of text.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace stridemark::test {

inline testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes: " << testing::PrintToString(got.substr(0, 80))
         << "\nwanted " << want.size() << " bytes: " << testing::PrintToString(want.substr(0, 80));
}

}  // namespace stridemark::test
