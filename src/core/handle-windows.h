// An owned kernel handle (Windows only): closed with CloseHandle when its
// owner goes or is given another, moved but never copied. Both of the
// values Windows uses for "no handle" (NULL, INVALID_HANDLE_VALUE) are held
// as none, so one test of the owner covers either convention.
#pragma once

#include <windows.h>

#include <utility>

namespace stridemark {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(none(h) ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  // The handle, or nullptr when none is held.
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Closes the handle held, if any, and takes h.
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = none(h) ? nullptr : h;
  }

  // Gives the handle up without closing it; the caller owns it now.
  HANDLE release() { return std::exchange(h_, nullptr); }

 private:
  static bool none(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

  HANDLE h_ = nullptr;
};

}  // namespace stridemark
