// The child runner on Linux: fork and execve, the output on unix sockets
// that name each writer, the end of the child seen through a pidfd.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "core/fd-posix.h"
#include "dialogs/subprocess.h"

namespace stridemark {
namespace {

// One of the child's output streams: a unix socket rather than a pipe, so
// that the kernel tells us who wrote each byte. Whatever the child starts
// inherits it; a browser opened from the key window's link may print
// ("Opening in existing browser session.") and keep it open for good. Only
// the child's own bytes are kept, and the wait ends with the child.
bool makeOutputSocket(Fd& ours, Fd& childs) {
  int s[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return false;
  ours.reset(s[0]);
  childs.reset(s[1]);
  int on = 1;
  // Only our end waits without blocking: the child's writes must block as
  // they would on a pipe.
  return setsockopt(ours.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
         shutdown(ours.get(), SHUT_WR) == 0 && shutdown(childs.get(), SHUT_RD) == 0 &&
         fcntl(ours.get(), F_SETFL, fcntl(ours.get(), F_GETFL) | O_NONBLOCK) == 0;
}

bool makePipe(Fd& readEnd, Fd& writeEnd, int flags) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | flags) != 0) return false;
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  return true;
}

// Reads what the socket holds now, at most limit bytes, keeping in into only
// the bytes that the process writer wrote: each read returns one writer's
// bytes with its process id. Stops early once into holds more than
// kChildOutputLimit. False once the socket is at its end (or broken).
bool drain(int fd, pid_t writer, std::string* into, size_t limit = SIZE_MAX) {
  char buf[4096];
  // Room for the credentials and for descriptors a writer might send along,
  // which are closed at once.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
  size_t total = 0;
  while (total < limit && into->size() <= kChildOutputLimit) {
    iovec iov{buf, std::min(sizeof buf, limit - total)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    total += static_cast<size_t>(n);
    bool fromWriter = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof cred);
        fromWriter = cred.pid == writer;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int received;
          memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
          close(received);
        }
      }
    }
    if (fromWriter) into->append(buf, static_cast<size_t>(n));
  }
  return true;
}

// What the socket holds, as a limit for the last read: all the child wrote
// before it ended is there, and a writer that is still going cannot keep
// that read going.
size_t queued(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

// A host that starts us with SIGCHLD ignored passes that on through exec;
// the kernel would then reap the child itself and waitpid could never tell
// how it ended. A handler someone installed is left as it is.
void stopIgnoringChildren() {
  struct sigaction now {};
  if (sigaction(SIGCHLD, nullptr, &now) != 0) return;
  bool handled =
      (now.sa_flags & SA_SIGINFO) != 0 || (now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL);
  if (handled) return;
  if (now.sa_handler == SIG_IGN || (now.sa_flags & SA_NOCLDWAIT) != 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
  }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the forked child: tells the parent that errno stopped the start.
[[noreturn]] void failStart(int report) {
  int e = errno;
  ssize_t ignored = write(report, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on. A
// failure before execve succeeded is reported as its errno on report,
// which closes by itself when execve succeeds.
[[noreturn]] void execChild(pid_t parent, const char* path, int devNull, int out, int err,
                            int report, char** argv, char** envp) {
  // Above the standard streams, so that setting those up cannot close it.
  report = fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) _exit(127);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failStart(report);
  // The parent may have died before the request above took hold.
  if (getppid() != parent) _exit(127);
  if (dup2(devNull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) failStart(report);
  if (report != 3) {
    if (dup3(report, 3, O_CLOEXEC) < 0) failStart(report);
    report = 3;
  }
  // Leave the child only its standard streams, whatever other threads have open.
  if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 4; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
  }
  // Signals are blocked since before fork: the parent's handlers go before
  // they are let through, so that none runs here and touches the parent's
  // pipes; what the parent ignores (SIGPIPE, for its writes) the program
  // gets as the default.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &now) != 0) continue;
    if (sig == SIGPIPE || (now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_IGN) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, envp);
  failStart(report);
}

// Whether the child reported a failure before its execve succeeded: reads
// the report pipe to its end, which comes with the execve or the exit.
bool startFailed(int report) {
  int e = 0;
  ssize_t n;
  do {
    n = read(report, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

}  // namespace

Result<ChildExit> runChild(const Context& ctx, const ChildCommand& command) {
  if (ctx.cancelled()) return errContextCanceled;
  stopIgnoringChildren();

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<std::string> args = command.arguments;
  std::vector<std::string> env = command.environment;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite, reportRead, reportWrite;
  if (devNull.get() < 0 || !makeOutputSocket(outRead, outWrite) ||
      !makeOutputSocket(errRead, errWrite) || !makePipe(wakeRead, wakeWrite, O_NONBLOCK) ||
      !makePipe(reportRead, reportWrite, 0)) {
    return errChildNotStarted;
  }

  pid_t parent = getpid();
  // No signal may reach the child before it has put the parent's handlers
  // away (execChild); the parent takes its own mask back at once.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = fork();
  if (pid == 0) {
    execChild(parent, command.path.c_str(), devNull.get(), outWrite.get(), errWrite.get(),
              reportWrite.get(), argv.data(), envp.data());
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return errChildNotStarted;
  outWrite.reset();
  errWrite.reset();
  devNull.reset();
  reportWrite.reset();
  if (startFailed(reportRead.get())) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return errChildNotStarted;
  }
  reportRead.reset();

  // Tells us when the child has ended, even if something it started (a
  // browser opened from the link) still holds its output open.
  Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  Error killedFor;
  std::string out, errText;
  int status = 0;
  {
    std::stop_callback wake(ctx.token(), [&wakeWrite] {
      char c = 1;
      ssize_t ignored = write(wakeWrite.get(), &c, 1);
      (void)ignored;
    });
    auto killFor = [&](const Error& why) {
      if (killedFor) return;
      kill(pid, SIGKILL);
      killedFor = why;
    };
    bool reaped = false;
    while (!reaped) {
      pollfd fds[4] = {{outRead.get(), POLLIN, 0},
                       {errRead.get(), POLLIN, 0},
                       {wakeRead.get(), POLLIN, 0},
                       {exited.get(), POLLIN, 0}};
      // Without a pidfd (old kernels) the child is checked for a few times a second.
      int timeout = exited.get() >= 0 ? -1 : 50;
      int n = poll(fds, 4, timeout);
      if (n < 0 && errno != EINTR) killFor(errChildLost);
      if (fds[0].revents && !drain(outRead.get(), pid, &out)) outRead.reset();
      if (fds[1].revents && !drain(errRead.get(), pid, &errText)) errRead.reset();
      if (out.size() > kChildOutputLimit || errText.size() > kChildOutputLimit) {
        killFor(errChildOutputTooLong);
      }
      if (fds[2].revents) killFor(errContextCanceled);
      if (killedFor || fds[3].revents || exited.get() < 0) {
        pid_t r;
        do {
          r = waitpid(pid, &status, killedFor || fds[3].revents ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        reaped = r != 0;
        if (r < 0 && !killedFor) killedFor = errChildLost;
      }
    }
  }
  if (killedFor) return killedFor;
  // Whatever the child wrote before it ended is in the sockets by now.
  if (outRead.get() >= 0) drain(outRead.get(), pid, &out, queued(outRead.get()));
  if (errRead.get() >= 0) drain(errRead.get(), pid, &errText, queued(errRead.get()));
  if (out.size() > kChildOutputLimit || errText.size() > kChildOutputLimit) {
    return errChildOutputTooLong;
  }

  ChildExit end;
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : 0;
  end.out = std::move(out);
  end.errText = std::move(errText);
  return end;
}

}  // namespace stridemark
