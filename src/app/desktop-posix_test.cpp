/*
 * Exercises inspectPath and listFolder against a real temporary folder holding a bound unix
 * socket, a regular file, a symbolic link and a subfolder. It also checks a missing path, the
 * ownership of /, and the ordering of modification times.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

// A listening unix socket at path, closed (the file stays) at scope end.
class UnixSocket {
 public:
  // Binding creates the socket file. The path is cut to fit sun_path, and ok_ stays false when
  // socket or bind fails.
  explicit UnixSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~UnixSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(InspectPathTest, RealFiles) {
  test::TempDir dir("desktop");
  std::string d = dir.path.string();
  UnixSocket sock(d + "/bus");
  ASSERT_TRUE(sock.ok());
  test::writeAll(dir.path / "file", "x");
  // The link points at the socket, so the check at 608 shows lstat reporting the link itself.
  std::filesystem::create_symlink(d + "/bus", dir.path / "link");

  PathFacts s = inspectPath(d + "/bus");
  EXPECT_TRUE(s.exists && s.socket && !s.regular && s.ownedByUser);
  PathFacts f = inspectPath(d + "/file");
  EXPECT_TRUE(f.exists && !f.socket && f.regular && f.ownedByUser);
  // The link itself, not the socket it points at.
  PathFacts l = inspectPath(d + "/link");
  EXPECT_TRUE(l.exists && !l.socket && !l.regular);
  PathFacts dirFacts = inspectPath(d);
  EXPECT_TRUE(dirFacts.exists && !dirFacts.socket && !dirFacts.regular);
  EXPECT_FALSE(inspectPath(d + "/missing").exists);
  // / belongs to root.
  EXPECT_TRUE(inspectPath("/").ownedByRoot);
  // / counts as ours only when the test runs as root.
  EXPECT_EQ(inspectPath("/").ownedByUser, getuid() == 0);
  EXPECT_EQ(s.ownedByRoot, getuid() == 0);
  // Only root may chown a file to another uid, so this check runs only then.
  if (getuid() == 0) {
    // A file of another user is neither root's nor ours.
    ASSERT_EQ(chown((d + "/file").c_str(), 12345, 12345), 0);
    PathFacts other = inspectPath(d + "/file");
    EXPECT_TRUE(other.exists && !other.ownedByUser && !other.ownedByRoot);
  }
}

TEST(InspectPathTest, NewerFileIsLaterModified) {
  test::TempDir dir("desktop");
  test::writeAll(dir.path / "old", "x");
  test::writeAll(dir.path / "new", "x");
  auto t = std::filesystem::last_write_time(dir.path / "new");
  // Setting old five seconds before new keeps the comparison clear of timestamp resolution.
  std::filesystem::last_write_time(dir.path / "old", t - std::chrono::seconds(5));
  EXPECT_GT(inspectPath((dir.path / "new").string()).modified,
            inspectPath((dir.path / "old").string()).modified);
}

TEST(ListFolderTest, NamesWithoutDots) {
  test::TempDir dir("desktop");
  test::writeAll(dir.path / "xauth_AbC", "x");
  std::filesystem::create_directory(dir.path / "gdm");
  // readdir returns names in no fixed order, hence the sort.
  std::vector<std::string> names = listFolder(dir.path.string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gdm", "xauth_AbC"}));
  EXPECT_TRUE(listFolder((dir.path / "missing").string()).empty());
}

}  // namespace
}  // namespace stridemark
