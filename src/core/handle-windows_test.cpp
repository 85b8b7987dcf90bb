/*
 * Tests that Handle closes exactly the handle it owns. Moves carry it over without closing it,
 * reset closes the previous one, release gives it away, and both NULL and INVALID_HANDLE_VALUE
 * count as none. Unnamed events serve as handles, and GetHandleInformation tells whether one is
 * still open.
 */
#include "core/handle-windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <utility>

namespace stridemark {
namespace {

bool isOpen(HANDLE h) {
  DWORD flags;
  // GetHandleInformation returns zero for a handle that is closed.
  return GetHandleInformation(h, &flags) != 0;
}

// A manual-reset, unsignalled, unnamed event; only whether it is open matters here.
HANDLE newEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(Handle, ClosesWhatItOwnsOnceAndOnlyThat) {
  HANDLE raw;
  {
    Handle first(newEvent());
    ASSERT_TRUE(first);
    raw = first.get();
    Handle moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw)) << "a move closed the handle";

    Handle assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(isOpen(raw));

    // Taking another handle closes the one held.
    HANDLE other = newEvent();
    assigned.reset(other);
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(assigned.get(), other);
    raw = other;
  }
  // raw is the second event, held by assigned until the scope ended.
  EXPECT_FALSE(isOpen(raw)) << "the owner left its handle open";
}

TEST(Handle, ReleaseHandsTheHandleOver) {
  Handle h(newEvent());
  HANDLE raw = h.release();
  EXPECT_EQ(h.get(), nullptr);
  // Resetting the now empty owner must leave the released handle open.
  h.reset();
  EXPECT_TRUE(isOpen(raw));
  CloseHandle(raw);
}

// CreateFileW and CreateNamedPipeW fail with INVALID_HANDLE_VALUE, most
// others with NULL: both are none.
TEST(Handle, BothNoHandleValuesAreNone) {
  Handle invalid(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(invalid);
  EXPECT_EQ(invalid.get(), nullptr);
  invalid.reset(INVALID_HANDLE_VALUE);
  EXPECT_EQ(invalid.get(), nullptr);
  EXPECT_FALSE(Handle(nullptr));
}

}  // namespace
}  // namespace stridemark
