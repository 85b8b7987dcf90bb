/*
 * Starts, waits for and inspects worker copies of the running program on Linux: the executable
 * path comes from /proc, children are spawned as pids returned as intptr_t, and the lock file is
 * read without locking.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "race.h"

extern char** environ;

namespace race {

std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // Zero, an error, or a result that fills the whole buffer and may be truncated all give the
  // empty path.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

intptr_t startChild(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // The child inherits this process's environment; the returned pid is what waitChild takes back.
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int waitChild(intptr_t child) {
  int status = 0;
  if (::waitpid(static_cast<pid_t>(child), &status, 0) != static_cast<pid_t>(child)) return -1;
  // A child killed by a signal also gives -1, just like a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool peekFirst16(const std::string& path, uint8_t* out) {
  // The lock is advisory here: a second descriptor reads freely.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // pread at offset 0 needs no seek on the new descriptor; a short read makes the result false.
  ssize_t n = ::pread(fd, out, 16, 0);
  ::close(fd);
  return n == 16;
}

}  // namespace race
