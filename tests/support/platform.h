// What tests ask of the platform they run on: platform-posix.cpp /
// platform-windows.cpp.
#pragma once

namespace stridemark::test {

// How many handles (Windows) or file descriptors (POSIX) the test process
// holds open now; -1 when it cannot be had.
long openHandles();

// True when the Windows build runs under Wine, whose WinHTTP differs from
// Windows' in a few documented ways.
bool underWine();

}  // namespace stridemark::test
