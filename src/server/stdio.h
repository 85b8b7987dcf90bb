// The host's pipes: standard input and output as raw byte streams (no text
// mode, no console) — stdio-posix.cpp / stdio-windows.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace stridemark {

// Prepares the streams (binary mode; a closed output pipe becomes a failed
// write rather than a signal). Call once before anything else; on Windows a
// later call takes the handles afresh and forgets an interruption (tests).
void initStdio();

// Reads up to n bytes: the count read, 0 at end of input, -1 on failure or
// after interruptInput().
long readInput(char* buf, size_t n);

// Makes a pending or later readInput() return -1, from any thread.
void interruptInput();

// Writes all of data as one message; false when the output is gone, or
// once interruptOutput() was called and the output stopped taking it. A
// message is never cut while the host reads: one begun is finished as long
// as the host takes more of it (on POSIX, some at least every 0.7 s).
// After a false return the output is closed: every later call returns
// false and writes nothing, so a cut message is never followed by another.
bool writeOutput(std::string_view data);

// Makes writeOutput() give up where the output no longer takes anything,
// now or later, from any thread; on POSIX also from a signal handler: a
// message not yet begun is dropped unless the output has room at once.
// (Windows, where nothing calls it: writes not yet begun give up; one
// waiting inside the system is not woken.)
void interruptOutput();

}  // namespace stridemark
