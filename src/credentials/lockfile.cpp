// What a lock file handle does alike on every platform: it owns one handle,
// moves but never copies, closes (releasing any lock) when it goes, and
// waits for the lock in a way that a cancelled call can leave.
#include "credentials/lockfile.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace stridemark {

LockFile::~LockFile() { close(); }

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Neither system's wait for a byte-range lock can be left by another
// thread (an OFD lock's F_OFD_SETLKW; LockFileEx on a handle opened for
// synchronous I/O), so the lock is tried without waiting, in pauses that
// grow from 1 to 10 ms, and the context is checked between tries. (An
// overlapped LockFileEx would be cancellable on Windows, but Wine never
// grants one that had to wait.)
// A free lock is taken even by a cancelled call: what it guards decides
// what a cancellation means there.
bool LockFile::lock(const Context& ctx) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    switch (tryLock()) {
      case Attempt::Taken:
        return true;
      case Attempt::Failed:
        return false;
      case Attempt::Held:
        break;
    }
    if (ctx.cancelled()) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace stridemark
