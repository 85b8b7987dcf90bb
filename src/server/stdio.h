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

// Writes all of data; false when the output is gone, or once
// interruptOutput() was called while the output could take nothing.
bool writeOutput(std::string_view data);

// Makes a writeOutput() that waits for a full output, now or later, give up,
// from any thread; on POSIX also from a signal handler. A write the output
// keeps taking still ends, so that no message is cut while the host reads.
// (Windows, where nothing calls it: writes not yet begun give up; one
// waiting inside the system is not woken.)
void interruptOutput();

}  // namespace stridemark
