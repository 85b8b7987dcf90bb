#include "credentials/lockfile.h"

namespace stridemark {

// Placeholders until the lock file lands.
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
bool LockFile::open(const std::string&) { return false; }
bool LockFile::lock() { return false; }
long LockFile::readAtStart(uint8_t*, size_t) { return -1; }
bool LockFile::writeAtStart(const uint8_t*, size_t) { return false; }
bool LockFile::flush() { return false; }
void LockFile::close() { handle_ = -1; }
std::string defaultCoordinationDir() { return {}; }
bool secureRandom(uint8_t*, size_t) { return false; }

}  // namespace stridemark
