/*
 * Answers the test platform's questions on POSIX from /proc and libc: open descriptors are counted
 * by listing /proc/self/fd, a process has ended when its stat file is unreadable or shows state Z,
 * and environment changes go through setenv and unsetenv.
 */
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>

#include "support/platform.h"

namespace stridemark::test {

long openHandles() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  long n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n - 1;  // the listing's own descriptor
}

bool processEnded(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  // The state letter sits two characters past the last ')', since the command name in parentheses
  // may itself hold ')' or spaces.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

void endProcess(long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

bool underWine() { return false; }

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace stridemark::test
