// Sets or removes an environment variable for one scope; at the end of the
// scope the variable has its earlier value again, or is absent again if it
// was absent:
//
//   test::ScopedEnv home("HOME", "/tmp/u");   // set
//   test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // removed
//
// Names and values are UTF-8; the platform calls are in platform-*.cpp.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/platform.h"

namespace stridemark::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(getEnv(name_)) {
    setEnv(name_, value);
  }
  ~ScopedEnv() { setEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace stridemark::test
