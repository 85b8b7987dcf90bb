#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "credentials/lockfile.h"

namespace stridemark {

namespace {

// mkdir for every prefix of path. Failures on the way are left to the final
// check: a missing or non-directory parent makes the last mkdir fail too.
bool makeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    ::mkdir(path.substr(0, i).c_str(), 0700);
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool LockFile::open(const std::string& dir) {
  close();
  if (dir.empty() || !makeFolders(dir)) return false;
  std::string path = dir + "/credential.lock";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

LockFile::Attempt LockFile::tryLock() {
  if (handle_ < 0) return Attempt::Failed;
  // An open-file-description lock belongs to this handle, not to the
  // process, so two handles in one process exclude each other just as two
  // processes do, and closing the handle releases it.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 16;
  fl.l_pid = 0;
  int r;
  do {
    r = ::fcntl(static_cast<int>(handle_), F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Attempt::Taken;
  return errno == EAGAIN || errno == EACCES ? Attempt::Held : Attempt::Failed;
}

long LockFile::readAtStart(uint8_t* buf, size_t n) {
  if (handle_ < 0) return -1;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(static_cast<int>(handle_), buf + got, n - got, static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

bool LockFile::writeAtStart(const uint8_t* buf, size_t n) {
  if (handle_ < 0) return false;
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(static_cast<int>(handle_), buf + done, n - done, static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool LockFile::flush() {
  if (handle_ < 0) return false;
  int r;
  do {
    r = ::fsync(static_cast<int>(handle_));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void LockFile::close() {
  if (handle_ < 0) return;
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string defaultCoordinationDir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored; a relative HOME would
  // make copies started in different folders miss each other.
  std::string base;
  const char* xdg = ::getenv("XDG_CONFIG_HOME");
  const char* home = ::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  return base + "/Tovarine/Stridemark";
}

bool secureRandom(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace stridemark
