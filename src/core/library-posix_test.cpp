/*
 * Tests RuntimeLibrary against the C library. Every declared Function resolves and calls like the
 * function itself, and one unresolvable name or an unloadable file makes open() fail. out() hands
 * a written pointer to its owner.
 */
#include "core/library-posix.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace stridemark {
namespace {

struct Libc : RuntimeLibrary {
  // Each member registers itself and its name at construction, so open() sees all three.
  Function<size_t(const char*)> length{*this, "strlen"};
  Function<int(char*, size_t, const char*, ...)> format{*this, "snprintf"};
  Function<long(const char*, char**, int)> parse{*this, "strtol"};
};

// Adds one name the C library lacks, so open() must fail for the whole table.
struct LibcAndMore : Libc {
  Function<void()> missing{*this, "stridemark_no_such_function"};
};

TEST(RuntimeLibraryTest, ResolvesEveryDeclaredFunction) {
  Libc libc;
  ASSERT_TRUE(libc.open("libc.so.6"));
  EXPECT_EQ(libc.length("four"), 4u);
  char buf[16];
  // snprintf returns the characters written without the terminator: x, -, 7 makes 3.
  EXPECT_EQ(libc.format(buf, sizeof buf, "%s-%d", "x", 7), 3);
  EXPECT_STREQ(buf, "x-7");
  // Handed on as a plain function pointer.
  size_t (*length)(const char*) = libc.length;
  EXPECT_EQ(length("three"), 5u);
}

TEST(RuntimeLibraryTest, OneMissingFunctionFailsTheWholeTable) {
  LibcAndMore libc;
  EXPECT_FALSE(libc.open("libc.so.6"));
  Libc absent;
  EXPECT_FALSE(absent.open("libstridemark-no-such-library.so.0"));
}

TEST(RuntimeLibraryTest, OutParameterGoesToItsOwner) {
  Libc libc;
  ASSERT_TRUE(libc.open("libc.so.6"));
  // strtol's end pointer points into its input: nothing to release.
  struct Keep {
    void operator()(char*) const {}
  };
  char input[] = "42 left";
  std::unique_ptr<char, Keep> end;
  // strtol writes the end pointer through out(end), and end takes it over at the end of this full
  // expression, before the next line.
  EXPECT_EQ(libc.parse(input, out(end), 10), 42);
  // Parsing stops at the space after 42, two characters into the input.
  EXPECT_EQ(end.get(), input + 2);
}

}  // namespace
}  // namespace stridemark
