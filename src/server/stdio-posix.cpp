#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "server/stdio.h"

namespace stridemark {

namespace {
int wakeRead = -1, wakeWrite = -1;
std::atomic<bool> interrupted{false};
}  // namespace

void initStdio() {
  // A host that closes our output must see exit status 1, not SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
}

long readInput(char* buf, size_t n) {
  while (!interrupted.load()) {
    pollfd fds[2] = {{0, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    int ready = poll(fds, wakeRead >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (interrupted.load()) break;
    if (fds[0].revents == 0) continue;
    // A non-blocking input may still have nothing after poll: wait again.
    ssize_t got = read(0, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
  return -1;
}

void interruptInput() {
  interrupted.store(true);
  if (wakeWrite >= 0) {
    char c = 1;
    ssize_t ignored = write(wakeWrite, &c, 1);
    (void)ignored;
  }
}

bool writeOutput(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(1, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A host may hand over a non-blocking pipe: a full pipe is a slow
      // reader, not a lost one, so wait until it drains.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd out = {1, POLLOUT, 0};
        if (poll(&out, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace stridemark
