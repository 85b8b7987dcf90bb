#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "server/stdio.h"

namespace stridemark {

namespace {
int wakeRead = -1, wakeWrite = -1;
std::atomic<bool> interrupted{false};
// The same for the output: once written to, the pipe stays readable.
int outWakeRead = -1, outWakeWrite = -1;

// How the output can be written without waiting inside write(), which
// nothing could wake: a pipe takes PIPE_BUF bytes without waiting once poll
// finds room, a socket is sent to without waiting (the host's open file is
// left as it is), anything else is written as it is.
enum class OutputKind { Pipe, Socket, Other };
OutputKind outputKind = OutputKind::Other;

// Set by interruptOutput(); from then on writes wait only for a host that
// keeps reading.
std::atomic<bool> outputInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
constexpr std::chrono::milliseconds kStallAfterInterruption{700};

// Set once a write gave up or failed: a message it cut short must not be
// followed by another, so nothing more is written.
bool outputClosed = false;

// Gives the output up: the host sees its end now, and fd 1 stays taken (by
// /dev/null) so that nothing opened later lands there. Returns false, the
// failed write's answer.
bool closeOutput() {
  outputClosed = true;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  return false;
}

void wake(int fd) {
  if (fd < 0) return;
  char c = 1;
  ssize_t ignored = write(fd, &c, 1);
  (void)ignored;
}
}  // namespace

void initStdio() {
  // A host that closes our output must see exit status 1, not SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    outWakeRead = fds[0];
    outWakeWrite = fds[1];
  }
  struct stat st {};
  if (fstat(1, &st) == 0) {
    outputKind = S_ISFIFO(st.st_mode)   ? OutputKind::Pipe
                 : S_ISSOCK(st.st_mode) ? OutputKind::Socket
                                        : OutputKind::Other;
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
  wake(wakeWrite);
}

void interruptOutput() {
  outputInterrupted.store(true);
  wake(outWakeWrite);
}

bool writeOutput(std::string_view data) {
  if (outputClosed) return false;
  const size_t size = data.size();
  // Once interrupted: how long a begun message may wait for the host to
  // take more, counted from the interruption or the last progress.
  std::chrono::steady_clock::time_point lastProgress;
  bool sawInterruption = false;
  while (!data.empty()) {
    int timeout = -1;
    if (outputInterrupted.load()) {
      auto now = std::chrono::steady_clock::now();
      if (!sawInterruption) lastProgress = now;
      sawInterruption = true;
      // A message not begun is written only if there is room now; a begun
      // one is finished while the host keeps reading.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          lastProgress + kStallAfterInterruption - now);
      timeout = data.size() == size ? 0 : static_cast<int>(std::max<long long>(left.count(), 0));
    }
    // Wait for room, or for interruptOutput(); once it came, the wake pipe
    // stays readable and only the output is watched.
    pollfd fds[2] = {{1, POLLOUT, 0}, {outWakeRead, POLLIN, 0}};
    int ready = poll(fds, !sawInterruption && outWakeRead >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return closeOutput();
    }
    if (ready == 0) return closeOutput();  // the host stopped taking the output
    if (fds[0].revents == 0) continue;     // woken: the next round waits as interrupted
    ssize_t n;
    switch (outputKind) {
      case OutputKind::Pipe:
        n = write(1, data.data(), std::min(data.size(), size_t{PIPE_BUF}));
        break;
      case OutputKind::Socket:
        n = send(1, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      default:
        n = write(1, data.data(), data.size());
    }
    if (n < 0) {
      // A host may hand over a non-blocking pipe: a full pipe is a slow
      // reader, not a lost one, so wait until it drains.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return closeOutput();
    }
    if (n > 0 && sawInterruption) lastProgress = std::chrono::steady_clock::now();
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace stridemark
