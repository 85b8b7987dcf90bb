#include <signal.h>

#include <atomic>

#include "app/signals.h"
#include "server/stdio.h"

namespace stridemark {

namespace {

std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Async-signal-safe: an atomic store and interruptInput()'s write to its pipe.
void onSignal(int) {
  signalled.store(true);
  interruptInput();
}

}  // namespace

void endInputOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool endSignalled() { return signalled.load(); }

}  // namespace stridemark
