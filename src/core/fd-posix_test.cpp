/*
 * Tests that Fd closes exactly the descriptor it owns. Moves carry it over without closing it,
 * reset closes the one held before, release gives it away, and negative values count as none. The
 * descriptors come from a pipe, and fcntl checks whether each is still open.
 */
#include "core/fd-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace stridemark {
namespace {

// fcntl with F_GETFD returns -1 for a descriptor that is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A pipe's two ends, each owned: the descriptors under test.
struct Ends {
  Ends() {
    int p[2];
    // On failure both ends stay none, and the first test's ASSERT_TRUE stops there.
    if (pipe2(p, O_CLOEXEC) == 0) {
      read.reset(p[0]);
      write.reset(p[1]);
    }
  }
  Fd read, write;
};

TEST(Fd, ClosesWhatItOwnsOnceAndOnlyThat) {
  int raw;
  {
    Ends e;
    ASSERT_TRUE(e.read && e.write);
    raw = e.read.get();
    Fd moved(std::move(e.read));
    EXPECT_FALSE(e.read);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw)) << "a move closed the descriptor";

    Fd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(isOpen(raw));

    // Taking another descriptor closes the one held.
    int other = e.write.get();
    assigned.reset(e.write.release());
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(assigned.get(), other);
    raw = other;
  }
  // raw now names the pipe's write end, owned by assigned; leaving the scope must close it.
  EXPECT_FALSE(isOpen(raw)) << "the owner left its descriptor open";
}

TEST(Fd, ReleaseHandsTheDescriptorOver) {
  Ends e;
  int raw = e.read.release();
  EXPECT_EQ(e.read.get(), -1);
  // Resetting an already empty Fd must leave the released descriptor open.
  e.read.reset();
  EXPECT_TRUE(isOpen(raw));
  close(raw);
}

TEST(Fd, NegativeValuesAreNone) {
  Fd none(-5);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
  none.reset(-2);
  EXPECT_EQ(none.get(), -1);
}

}  // namespace
}  // namespace stridemark
