/*
 * Checks that WTF-8 carries every kind of UTF-16 text there and back, lone and misordered
 * surrogates included, and matches toUtf8 whenever the text is valid. Also checks how fromWtf8
 * replaces bytes that are no character.
 */
#include "core/utf16-windows.h"

#include <gtest/gtest.h>

#include <string>

namespace stridemark {
namespace {

// Any UTF-16 text goes to WTF-8 and back unchanged; valid text becomes
// plain UTF-8.
TEST(Wtf8, CarriesAnyUtf16Unchanged) {
  struct Case {
    const char* name;
    std::wstring text;
    bool valid;
  } cases[] = {
      {"empty", L"", true},
      {"ASCII", L"PATH=C:\\Windows", true},
      {"two- and three-byte characters", L"\u00fc\u2713", true},
      {"a surrogate pair", L"\xD83D\xDE00", true},
      {"a high surrogate alone", L"a\xD800z", false},
      {"a low surrogate alone", L"\xDC00", false},
      {"a pair the wrong way round", L"\xDC00\xD800", false},
      {"a high surrogate at the end", L"x\xD83D", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wtf8 = toWtf8(c.text);
    EXPECT_EQ(fromWtf8(wtf8), c.text);
    if (c.valid) {
      EXPECT_EQ(wtf8, toUtf8(c.text));
    }
  }
}

TEST(Wtf8, BytesThatAreNoCharacterBecomeReplacements) {
  EXPECT_EQ(fromWtf8("a\xff"
                     "b"),
            L"a\xFFFD"
            L"b");
  // ED A0 without its third byte is not taken as a surrogate and fails validUtf8Length, then A0
  // alone fails too, so each gets one replacement.
  EXPECT_EQ(fromWtf8("\xed\xa0"), L"\xFFFD\xFFFD");  // a surrogate cut short
  EXPECT_EQ(fromWtf8("\xf0\x9f\x98\x80"), L"\xD83D\xDE00");
}

}  // namespace
}  // namespace stridemark
