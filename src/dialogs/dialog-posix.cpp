// Dialogs on Linux: /usr/bin/zenity, or /usr/bin/kdialog where there is no
// zenity (KDE desktops), one child per dialog. Its exit status is mapped onto
// the answers the Windows scripts print, so the shared parsing sees the same
// protocol on both platforms.
#include "dialogs/dialog-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/text.h"

extern char** environ;

namespace stridemark {
namespace {

constexpr char kMessageVar[] = "GARMIN_DIALOG_MESSAGE";

// Variables that change zenity's exit statuses; an inherited one would make
// a cancel look like a failure or a failure like a save.
constexpr const char* kExitStatusVars[] = {
    "ZENITY_OK", "ZENITY_CANCEL", "ZENITY_ESC", "ZENITY_ERROR", "ZENITY_EXTRA", "ZENITY_TIMEOUT",
    "DIALOG_OK", "DIALOG_CANCEL", "DIALOG_ESC", "DIALOG_ERROR", "DIALOG_EXTRA", "DIALOG_TIMEOUT",
};

// zenity's entry dialog shows its text without markup, so the key window is a
// one-field form: its label takes markup, which gives a clickable link.
std::string zenityKeyLabel() {
  return std::string(
             "Paste your Garmin Personal API key. It will be saved in your desktop keyring\n"
             "for Claude and Codex on this computer.\n"
             "<a href=\"") +
         kKeyPageUrl + "\">Get or manage your key in Garmin Connect</a>";
}

// kdialog's password window shows its label as rich text but opens no links,
// so the page's address is spelled out for the user to visit.
std::string kdialogKeyLabel() {
  return std::string(
             "<p style=\"white-space:pre-wrap\">Paste your Garmin Personal API key. It will be "
             "saved in your desktop keyring for Claude and Codex on this computer.\n\n"
             "Get or manage your key in Garmin Connect:\n") +
         kKeyPageUrl + "</p>";
}

std::vector<std::string> zenityArgs(DialogKind kind, std::string_view message) {
  switch (kind) {
    case DialogKind::KeyWindow:
      return {"zenity",
              "--forms",
              "--title=Connect Garmin",
              "--text=" + zenityKeyLabel(),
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

// kdialog reads a message box's text as rich text when it looks like markup
// and turns backslash sequences into line breaks: the text is escaped for
// both, and kept as written (spaces and line breaks) by pre-wrap.
std::string kdialogText(std::string_view text) {
  std::string out = "<p style=\"white-space:pre-wrap\">";
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out + "</p>";
}

// kdialog has no option for the default button: Yes is the default of its
// question box.
std::vector<std::string> kdialogArgs(DialogKind kind, std::string_view message) {
  switch (kind) {
    case DialogKind::KeyWindow:
      return {"kdialog", "--title=Connect Garmin", "--password=" + kdialogKeyLabel()};
    case DialogKind::Confirmation:
      return {"kdialog", "--title=Disconnect Garmin", "--yesno=" + kdialogText(message),
              "--yes-label=Yes", "--no-label=No"};
    case DialogKind::Message:
      return {"kdialog", "--title=Stridemark", "--msgbox=" + kdialogText(message)};
  }
  return {};
}

bool nameIs(const char* entry, const char* name) {
  size_t n = strlen(name);
  return strncasecmp(entry, name, n) == 0 && entry[n] == '=';
}

// Whether an environment entry is "name=...", this exact name.
bool entryNamed(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

// Whether env sets name to something not empty.
bool isSetIn(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    if (e.size() > name.size() + 1 && entryNamed(e, name)) return true;
  }
  return false;
}

bool isExitStatusVar(const char* entry) {
  for (const char* name : kExitStatusVars) {
    if (entryNamed(entry, name)) return true;
  }
  return false;
}

// Our environment without the variables that change zenity's exit statuses,
// zenity's own cancel statuses added, and the message appended last; an
// inherited variable of the message's name (any letter case) is dropped.
std::vector<std::string> childEnvironment(DialogProgram::Kind program, std::string_view message) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!nameIs(*e, kMessageVar) && !isExitStatusVar(*e)) env.emplace_back(*e);
  }
  if (program == DialogProgram::Kind::Zenity) {
    env.push_back("ZENITY_CANCEL=" + std::to_string(kZenityCancelStatus));
    env.push_back("ZENITY_ESC=" + std::to_string(kZenityCancelStatus));
  }
  // Qt 5 takes its X11 backend unless told otherwise (a Wayland login says
  // so in XDG_SESSION_TYPE, which hosts may drop); with only a Wayland
  // display it would abort.
  if (program == DialogProgram::Kind::Kdialog && isSetIn(env, "WAYLAND_DISPLAY") &&
      !isSetIn(env, "DISPLAY") && !isSetIn(env, "QT_QPA_PLATFORM")) {
    env.push_back("QT_QPA_PLATFORM=wayland;xcb");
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

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  return true;
}

// Reads what the socket holds now, at most limit bytes, keeping in into only
// the bytes that the process writer wrote: each read returns one writer's
// bytes with its process id. False once the socket is at its end (or broken).
bool drain(int fd, pid_t writer, std::string* into, size_t limit = SIZE_MAX) {
  char buf[4096];
  // Room for the credentials and for descriptors a writer might send along,
  // which are closed at once.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
  size_t total = 0;
  while (total < limit) {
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
    if (fromWriter && into) into->append(buf, static_cast<size_t>(n));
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

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execChild(pid_t parent, const char* path, int devNull, int out, int err,
                            char** argv, char** envp) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
  // The parent may have died before the request above took hold.
  if (getppid() != parent) _exit(127);
  if (dup2(devNull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  // Leave the child only its standard streams, whatever other threads have open.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execve(path, argv, envp);
  _exit(127);
}

// What the toolkits print when the display cannot be opened: GTK 3, GTK 4,
// Qt. A second guard only: zenity's Cancel has a status of its own, and
// kdialog aborts.
bool displayFailed(const std::string& errText) {
  for (const char* words :
       {"cannot open display", "failed to open display", "could not connect to display"}) {
    auto found =
        std::search(errText.begin(), errText.end(), words, words + strlen(words),
                    [](unsigned char a, unsigned char b) { return tolower(a) == tolower(b); });
    if (found != errText.end()) return true;
  }
  return false;
}

// The answer the Windows script would have printed for a child that exited
// with this status, or nothing when the status is no answer.
std::optional<std::string> answer(DialogProgram::Kind program, DialogKind kind, int status,
                                  const std::string& out, const std::string& errText) {
  bool zenity = program == DialogProgram::Kind::Zenity;
  // kdialog ends a question box closed with Esc with 2, its Cancel.
  bool declined = !displayFailed(errText) &&
                  (zenity ? status == kZenityCancelStatus
                          : status == 1 || (kind != DialogKind::KeyWindow && status == 2));
  switch (kind) {
    case DialogKind::KeyWindow:
      if (status == 0) return std::string(trimSpace("key:" + out));
      if (declined) return "cancel";
      break;
    case DialogKind::Confirmation:
      if (status == 0) return "Yes";
      if (declined) return "No";
      break;
    case DialogKind::Message:
      if (status == 0 || declined) return "";
      break;
  }
  return std::nullopt;
}

// Runs the program and waits for it (killing it when the context is
// cancelled). One that could not be started has not exited and wrote nothing.
DialogExit runChild(const Context& ctx, DialogKind kind, std::string_view message,
                    const DialogProgram& program) {
  const DialogExit failed{};

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<std::string> args = program.kind == DialogProgram::Kind::Zenity
                                      ? zenityArgs(kind, message)
                                      : kdialogArgs(kind, message);
  std::vector<std::string> env = childEnvironment(program.kind, message);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite;
  if (devNull.get() < 0 || !makeOutputSocket(outRead, outWrite) ||
      !makeOutputSocket(errRead, errWrite) || !makePipe(wakeRead, wakeWrite)) {
    return failed;
  }

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return failed;
  if (pid == 0) {
    execChild(parent, program.path.c_str(), devNull.get(), outWrite.get(), errWrite.get(),
              argv.data(), envp.data());
  }
  outWrite.reset();
  errWrite.reset();
  devNull.reset();

  // Tells us when the child has ended, even if something it started (a
  // browser opened from the link) still holds its output open.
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
      if (fds[0].revents && !drain(outRead.get(), pid, &out)) outRead.reset();
      if (fds[1].revents && !drain(errRead.get(), pid, &errText)) errRead.reset();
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
  // Whatever the child wrote before it ended is in the sockets by now.
  if (outRead.get() >= 0) drain(outRead.get(), pid, &out, queued(outRead.get()));
  if (errRead.get() >= 0) drain(errRead.get(), pid, &errText, queued(errRead.get()));

  DialogExit end;
  end.exited = !killed && WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : 0;
  end.out = std::move(out);
  end.errText = std::move(errText);
  return end;
}

}  // namespace

DialogRun mapDialogExit(DialogProgram::Kind program, DialogKind kind, const DialogExit& exit) {
  if (exit.exited) {
    std::optional<std::string> a = answer(program, kind, exit.code, exit.out, exit.errText);
    if (a) return {*a, {}};
  }
  return {std::string(trimSpace(exit.out)), errDialogUnavailable};
}

std::optional<DialogProgram> chooseDialogProgram(
    const std::function<bool(const std::string& path)>& canRun) {
  if (canRun(kZenityPath)) return DialogProgram{DialogProgram::Kind::Zenity, kZenityPath};
  if (canRun(kKdialogPath)) return DialogProgram{DialogProgram::Kind::Kdialog, kKdialogPath};
  return std::nullopt;
}

std::optional<DialogProgram> findDialogProgram() {
  return chooseDialogProgram(
      [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
}

DialogRun dialog(const Context& ctx, DialogKind kind, std::string_view message) {
  std::optional<DialogProgram> program = findDialogProgram();
  if (!program) return {"", errDialogUnavailable};
  return runDialog(ctx, kind, message, *program);
}

DialogRun runDialog(const Context& ctx, DialogKind kind, std::string_view message,
                    const DialogProgram& program) {
  if (ctx.cancelled() || !hasDisplay() || access(program.path.c_str(), X_OK) != 0) {
    return {"", errDialogUnavailable};
  }
  return mapDialogExit(program.kind, kind, runChild(ctx, kind, message, program));
}

}  // namespace stridemark
