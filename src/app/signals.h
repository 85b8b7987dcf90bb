// The host's way of ending the server by signal. Claude Code ends its
// servers with SIGINT, and hosts that follow the stdio shutdown advice send
// SIGTERM once closing the input is not enough: either is an end of input,
// and the server finishes as it does then, with exit status 0.
#pragma once

namespace stridemark {

// From now on the first SIGINT or SIGTERM interrupts the server's input
// (interruptInput()) and a write waiting for room (interruptOutput()), and
// marks the end as asked for; a second one ends the process at once
// (signals-posix.cpp; on Windows nothing: no such signals reach a
// GUI-subsystem program). Call after initStdio().
void endInputOnSignals();

// True once such a signal has arrived.
bool endSignalled();

}  // namespace stridemark
