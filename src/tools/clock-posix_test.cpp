// Today's local date against the real clock and zone files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/clock.h"

namespace stridemark {
namespace {

constexpr int kNoNamespace = 77;

// The date in a zone that keeps one offset all year, worked out from UTC.
std::string dateAtOffset(time_t now, int hours) {
  time_t shifted = now + hours * 3600;
  struct tm t {};
  gmtime_r(&shifted, &t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

// The desktop's automatic time zone replaces /etc/localtime while the server
// runs. A child process in a private mount namespace binds zone files over it
// one after the other (25 hours apart, so the dates always differ) and asks
// for the date after each change; it writes "got want" lines to a pipe.
TEST(ClockPosix, FollowsTheZoneChangedWhileRunning) {
  struct Zone {
    const char* file;
    int hours;
  } zones[] = {
      {"/usr/share/zoneinfo/Pacific/Kiritimati", 14},
      {"/usr/share/zoneinfo/Pacific/Pago_Pago", -11},
      {"/usr/share/zoneinfo/Pacific/Kiritimati", 14},
  };
  for (const Zone& z : zones) {
    if (access(z.file, R_OK) != 0) GTEST_SKIP() << "needs the tzdata zone files";
  }
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    unsetenv("TZ");
    // Private, and kept from propagating back: the mounts below must never
    // reach the machine's own /etc/localtime.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    for (const Zone& z : zones) {
      if (mount(z.file, "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) _exit(kNoNamespace);
      std::string before = dateAtOffset(time(nullptr), z.hours);
      std::string got = localDate();
      std::string after = dateAtOffset(time(nullptr), z.hours);
      std::string line = got + " " + (got == after ? after : before) + "\n";
      if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "needs a private mount namespace (unshare -m, as root)";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);

  size_t pos = 0;
  for (const Zone& z : zones) {
    size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << out;
    std::string line = out.substr(pos, end - pos);
    size_t space = line.find(' ');
    EXPECT_EQ(line.substr(0, space), line.substr(space + 1)) << z.file;
    pos = end + 1;
  }
}

}  // namespace
}  // namespace stridemark
