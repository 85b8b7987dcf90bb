#include <signal.h>

#include <atomic>

#include "app/signals.h"
#include "server/stdio.h"

namespace stridemark {

namespace {

std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void handleWith(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Async-signal-safe: an atomic store, sigaction, and the interruptions'
// writes to their pipes. The first signal ends the session as the end of
// input does, waking a write that waits for a host that stopped reading; a
// second one ends the process at once, by the default action.
void onSignal(int) {
  signalled.store(true);
  handleWith(SIG_DFL);
  interruptInput();
  interruptOutput();
}

}  // namespace

void endInputOnSignals() { handleWith(onSignal); }

bool endSignalled() { return signalled.load(); }

}  // namespace stridemark
