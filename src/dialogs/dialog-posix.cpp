// Dialogs on Linux: /usr/bin/zenity, one child per dialog. Its exit status is
// mapped onto the answers the Windows scripts print, so the shared parsing
// sees the same protocol on both platforms.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "garmin/garmin.h"

extern char** environ;

namespace stridemark {
namespace {

constexpr char kZenity[] = "/usr/bin/zenity";
constexpr char kMessageVar[] = "GARMIN_DIALOG_MESSAGE";

// zenity's entry dialog shows its text without markup, so the key window is a
// one-field form: its label takes markup, which gives a clickable link.
constexpr char kKeyLabel[] =
    "Paste your Garmin Personal API key. It will be saved in your desktop keyring\n"
    "for Claude and Codex on this computer.\n"
    "<a href=\"https://connect.garmin.com/app/settings/personalApiToken\">"
    "Get or manage your key in Garmin Connect</a>";

std::vector<std::string> zenityArgs(DialogKind kind, std::string_view message) {
  switch (kind) {
    case DialogKind::KeyWindow:
      return {"zenity",
              "--forms",
              "--title=Connect Garmin",
              std::string("--text=") + kKeyLabel,
              "--add-password=Key",
              "--ok-label=Save and connect",
              "--cancel-label=Cancel"};
    case DialogKind::Confirmation:
      return {"zenity",
              "--question",
              "--title=Disconnect Garmin",
              "--no-markup",
              "--text=" + std::string(message),
              "--ok-label=Yes",
              "--cancel-label=No",
              "--default-cancel"};
    case DialogKind::Message:
      return {"zenity", "--info", "--title=Stridemark", "--no-markup",
              "--text=" + std::string(message)};
  }
  return {};
}

bool nameIs(const char* entry, const char* name) {
  size_t n = strlen(name);
  return strncasecmp(entry, name, n) == 0 && entry[n] == '=';
}

// Our environment with the message appended; an inherited variable of that
// name (any letter case) is dropped.
std::vector<std::string> childEnvironment(std::string_view message) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!nameIs(*e, kMessageVar)) env.emplace_back(*e);
  }
  env.push_back(std::string(kMessageVar) + "=" + std::string(message));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

bool hasDisplay() {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  return true;
}

// Reads what is available now. False once the pipe is at its end (or broken).
bool drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (into) into->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execChild(pid_t parent, int devNull, int out, int err, char** argv, char** envp) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
  // The parent may have died before the request above took hold.
  if (getppid() != parent) _exit(127);
  if (dup2(devNull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  // Leave zenity only its standard streams, whatever other threads have open.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execve(kZenity, argv, envp);
  _exit(127);
}

// zenity reports a display it cannot open with exit status 1, the same as
// the user's Cancel or No.
bool displayFailed(const std::string& errText) {
  return errText.find("cannot open display") != std::string::npos;
}

}  // namespace

DialogRun dialog(const Context& ctx, DialogKind kind, std::string_view message) {
  const Error failed = errDialogUnavailable;
  if (ctx.cancelled() || !hasDisplay() || access(kZenity, X_OK) != 0) return {"", failed};

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<std::string> args = zenityArgs(kind, message);
  std::vector<std::string> env = childEnvironment(message);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite;
  if (devNull.get() < 0 || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) ||
      !makePipe(wakeRead, wakeWrite)) {
    return {"", failed};
  }

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return {"", failed};
  if (pid == 0) {
    execChild(parent, devNull.get(), outWrite.get(), errWrite.get(), argv.data(), envp.data());
  }
  outWrite.reset();
  errWrite.reset();
  devNull.reset();

  // Tells us when the child has ended, even if something it started (a
  // browser opened from the link) still holds its output pipe open.
  Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  bool killed = false;
  std::string out, errText;
  int status = 0;
  {
    std::stop_callback wake(ctx.token(), [&wakeWrite] {
      char c = 1;
      ssize_t ignored = write(wakeWrite.get(), &c, 1);
      (void)ignored;
    });
    bool reaped = false;
    while (!reaped) {
      pollfd fds[4] = {{outRead.get(), POLLIN, 0},
                       {errRead.get(), POLLIN, 0},
                       {wakeRead.get(), POLLIN, 0},
                       {exited.get(), POLLIN, 0}};
      // Without a pidfd (old kernels) the child is checked for a few times a second.
      int timeout = exited.get() >= 0 ? -1 : 50;
      int n = poll(fds, 4, timeout);
      if (n < 0 && errno != EINTR) {
        kill(pid, SIGKILL);
        killed = true;
      }
      if (fds[0].revents && !drain(outRead.get(), &out)) outRead.reset();
      if (fds[1].revents && !drain(errRead.get(), &errText)) errRead.reset();
      if (fds[2].revents && !killed) {
        kill(pid, SIGKILL);
        killed = true;
      }
      if (killed || fds[3].revents || exited.get() < 0) {
        pid_t r;
        do {
          r = waitpid(pid, &status, killed || fds[3].revents ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        reaped = r != 0;
        if (r < 0) killed = true;
      }
    }
  }
  // Whatever zenity wrote before it ended is in the pipes by now.
  if (outRead.get() >= 0) drain(outRead.get(), &out);
  if (errRead.get() >= 0) drain(errRead.get(), &errText);

  if (killed || !WIFEXITED(status)) return {std::string(trimSpace(out)), failed};
  int code = WEXITSTATUS(status);
  bool cancelled = code == 1 && !displayFailed(errText);
  switch (kind) {
    case DialogKind::KeyWindow:
      if (code == 0) return {std::string(trimSpace("key:" + out)), {}};
      if (cancelled) return {"cancel", {}};
      break;
    case DialogKind::Confirmation:
      if (code == 0) return {"Yes", {}};
      if (cancelled) return {"No", {}};
      break;
    case DialogKind::Message:
      if (code == 0) return {"", {}};
      break;
  }
  return {std::string(trimSpace(out)), failed};
}

}  // namespace stridemark
