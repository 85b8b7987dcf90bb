/*
 * Checks trimSpace against each white-space character it knows and against near misses. Also
 * checks appendPercentEncoded with isUnreserved as its keep test, with and without plus for space.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace stridemark {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const char* spaces[] = {"\t",           "\n",           "\v",
                          "\f",           "\r",           " ",
                          "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
                          "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                          "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* sp : spaces) {
    SCOPED_TRACE(::testing::PrintToString(std::string(sp)));
    // Two copies lead, one sits inside after "x " and one trails. The trim must take every outer
    // copy and keep the inner one.
    std::string s = std::string(sp) + sp + "x " + sp + "y" + sp;
    EXPECT_EQ(trimSpace(s), "x " + std::string(sp) + "y");
  }
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                               // U+200B zero width space
      {"x\xE1\xA0\x8E", "x\xE1\xA0\x8E"},  // U+180E is no longer white space
      {"\xFF x \xFF", "\xFF x \xFF"},      // invalid bytes stop the trim
      {" \x85x", "\x85x"},                 // a lone continuation byte too
      {"x\xA0 ", "x\xA0"},
      {"\xC3\xA9 ", "\xC3\xA9"},
      {std::string("\0 x", 3), std::string("\0 x", 3)},  // NUL is not white space
  };
  // The cases cover empty and all-space input, characters missing from the list, invalid bytes at
  // either end, and NUL, each of which must stop the trim where it stands.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(PercentEncoding, KeepsWhatItIsToldAndEscapesTheRest) {
  struct Case {
    std::string in;
    bool plusForSpace;
    std::string want;
  };
  const Case cases[] = {
      {"aZ09-._~", false, "aZ09-._~"},      {"a b+c", false, "a%20b%2Bc"},
      {"a b+c", true, "a+b%2Bc"},           {"/?&=%", true, "%2F%3F%26%3D%25"},
      {"\xC3\xA9\xFF", false, "%C3%A9%FF"},  // bytes, upper-case hex
      {std::string("\0", 1), false, "%00"}, {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    // The prefix shows the function appends to out and does not replace it.
    std::string out = "kept:";
    appendPercentEncoded(out, c.in, isUnreserved, c.plusForSpace);
    EXPECT_EQ(out, "kept:" + c.want);
  }
}

}  // namespace
}  // namespace stridemark
