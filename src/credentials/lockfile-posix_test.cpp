/*
 * Tests the POSIX lock file and the choice of its folder. The folder comes from an absolute
 * XDG_CONFIG_HOME, else an absolute HOME, else nothing, and a gate without a usable folder refuses
 * its operations before running their callbacks. Other tests check owner-only modes on created
 * folders and file, a close-on-exec descriptor, a lock another process sees until the handle
 * closes, and secureRandom on large buffers. Environment changes go through ScopedEnv, one case at
 * a time.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "credentials/gate.h"
#include "credentials/lockfile.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

TEST(DefaultCoordinationDir, FollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  };
  // An empty or relative XDG_CONFIG_HOME falls back to HOME; e.g. "relative/conf" with "/home/u"
  // gives "/home/u/.config/Tovarine/Stridemark", and with no absolute HOME the result is empty.
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/Tovarine/Stridemark"},
      {"", "/home/u", "/home/u/.config/Tovarine/Stridemark"},
      {std::nullopt, "/home/u", "/home/u/.config/Tovarine/Stridemark"},
      {"relative/conf", "/home/u", "/home/u/.config/Tovarine/Stridemark"},
      {"/x/conf", std::nullopt, "/x/conf/Tovarine/Stridemark"},
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
      {std::nullopt, "relative-home", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(defaultCoordinationDir(), c.want);
  }
}

TEST(DefaultCoordinationDir, GateUsesItAndFailsWithoutIt) {
  test::TempDir tmp{"lock"};
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path.string()), home("HOME", std::nullopt);
    CredentialGate gate;
    // A disconnect whose remover succeeds must create the folder chain and leave a 16-byte lock
    // file.
    ASSERT_TRUE(gate.disconnect(Context(), [] { return Error(); }).ok());
    EXPECT_EQ(fs::file_size(tmp.path / "Tovarine" / "Stridemark" / "credential.lock"), 16u);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt), home("HOME", std::nullopt);
    CredentialGate gate;
    int calls = 0;
    EXPECT_EQ(gate.snapshot(Context()).err, errGateUnavailable);
    auto remove = [&] {
      ++calls;
      return Error();
    };
    EXPECT_EQ(gate.disconnect(Context(), remove), errGateUnavailable);
    // Without a folder the gate fails with errGateUnavailable and never calls the remover.
    EXPECT_EQ(calls, 0);
  }
}

TEST(LockFilePosix, CreatesOwnerOnlyFoldersAndFile) {
  test::TempDir tmp{"lock"};
  fs::path folder = tmp.path / "a" / "b";
  // A zero umask makes the modes checked below come from the code's own mode arguments; the old
  // mask is restored right after open.
  mode_t old = ::umask(0);
  LockFile file;
  bool opened = file.open(folder.string());
  ::umask(old);
  ASSERT_TRUE(opened);

  struct stat st;
  for (const fs::path& dir : {tmp.path / "a", folder}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  ASSERT_EQ(::stat((folder / "credential.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LockFilePosix, HandleIsNotInherited) {
  test::TempDir tmp{"lock"};
  LockFile file;
  ASSERT_TRUE(file.open(tmp.path.string()));
  fs::path want = tmp.path / "credential.lock";
  int found = 0;
  // Linux's per-process descriptor listing finds each descriptor pointing at the lock file;
  // exactly one must exist and carry FD_CLOEXEC.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != want) continue;
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST(LockFilePosix, ExcludesOtherProcessesUntilClosed) {
  test::TempDir tmp{"lock"};
  LockFile file;
  ASSERT_TRUE(file.open(tmp.path.string()));
  ASSERT_TRUE(file.lock(Context()));
  std::string path = (tmp.path / "credential.lock").string();

  // The child tries the same range without waiting and reports by exit
  // code: 0 when the lock was refused as held, 1 when it was granted.
  auto probe = [&] {
    pid_t pid = ::fork();
    // The child opens its own descriptor, so its open-file-description lock is a separate owner
    // that the parent's lock must exclude.
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 16;
      int r = ::fcntl(fd, F_OFD_SETLK, &fl);
      ::_exit(r == -1 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(probe(), 0);
  // Closing the handle releases the lock, so the second probe is granted.
  file.close();
  EXPECT_EQ(probe(), 1);
}

TEST(LockFilePosix, UnwritableFolderFailsTheGate) {
  // Root ignores the permission bits, so the read-only folder would not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  test::TempDir tmp{"lock"};
  fs::path locked = tmp.path / "ro";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // A folder to be created inside the read-only one and the read-only folder itself, where the
  // lock file cannot be created, must both make the gate unavailable.
  CredentialGate gate{(locked / "Stridemark").string()};
  EXPECT_EQ(gate.snapshot(Context()).err, errGateUnavailable);
  CredentialGate noFile{locked.string()};
  EXPECT_EQ(noFile.snapshot(Context()).err, errGateUnavailable);
  // Restores write access so the temporary folder can be deleted.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(SecureRandom, FillsLargeBuffers) {
  std::string a(4096, '\0'), b(4096, '\0');
  ASSERT_TRUE(secureRandom(reinterpret_cast<uint8_t*>(a.data()), a.size()));
  ASSERT_TRUE(secureRandom(reinterpret_cast<uint8_t*>(b.data()), b.size()));
  // Two fills that differ from each other and from all zeros show the 4096 bytes were written.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(4096, '\0'));
}

}  // namespace
}  // namespace stridemark
