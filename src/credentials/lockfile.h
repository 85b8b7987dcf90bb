// The lock file's platform layer (lockfile-posix.cpp / lockfile-windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"

namespace stridemark {

// One open handle on "credential.lock". Closing it (the destructor)
// releases any lock it holds.
class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Creates dir (and its parents, 0700) and opens dir/credential.lock for
  // reading and writing, shared, created empty (0600) when missing, never
  // truncated, not inherited by children. False on any failure.
  bool open(const std::string& dir);
  // Takes the exclusive lock on bytes 0..15, waiting while another handle
  // holds it until ctx is cancelled. False on failure, or when ctx was
  // cancelled while another handle held it.
  bool lock(const Context& ctx);
  // Positioned read at offset 0 of up to n bytes; returns the count read, or
  // -1 on error.
  long readAtStart(uint8_t* buf, size_t n);
  // Positioned write of n bytes at offset 0; false unless all were written.
  bool writeAtStart(const uint8_t* buf, size_t n);
  bool flush();
  void close();

 private:
  enum class Attempt { Taken, Held, Failed };
  // One try for the lock without waiting (lockfile-posix.cpp /
  // lockfile-windows.cpp); Held while another handle has it.
  Attempt tryLock();

  intptr_t handle_ = -1;
};

// The default coordination folder: Tovarine/Stridemark under the user
// configuration directory; empty when there is none.
std::string defaultCoordinationDir();

// Fills buf from the operating system's secure random generator.
bool secureRandom(uint8_t* buf, size_t n);

}  // namespace stridemark
