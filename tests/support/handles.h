// How many handles (Windows) or file descriptors (POSIX) the test process
// holds open now: handles-posix.cpp / handles-windows.cpp.
#pragma once

namespace stridemark::test {

// The count, or -1 when it cannot be had.
long openHandles();

}  // namespace stridemark::test
