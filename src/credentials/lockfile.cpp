// What a lock file handle does alike on every platform: it owns one handle,
// moves but never copies, and closes (releasing any lock) when it goes.
#include "credentials/lockfile.h"

namespace stridemark {

LockFile::~LockFile() { close(); }

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace stridemark
