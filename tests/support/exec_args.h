// The argument and environment arrays for starting a program from a POSIX
// test (execve, posix_spawn): this process's environment with one variable
// set, and the test binary's own path for running one of its tests as a
// helper process. Everything is built before fork, since a forked child of
// a threaded process may not allocate.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace stridemark::test {

class ExecArgs {
 public:
  // args[0] is the program's path; variable is "NAME=value" and replaces any
  // inherited NAME.
  ExecArgs(std::vector<std::string> args, const std::string& variable) : args_(std::move(args)) {
    std::string_view name(variable.data(), variable.find('=') + 1);
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).substr(0, name.size()) != name) env_.emplace_back(*e);
    }
    env_.push_back(variable);
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  // This test binary, asked to run the tests the filter names.
  static ExecArgs self(const std::string& gtestFilter, const std::string& variable) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return ExecArgs(
        {std::string(path, n > 0 ? static_cast<size_t>(n) : 0), "--gtest_filter=" + gtestFilter},
        variable);
  }

  const char* path() const { return args_[0].c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace stridemark::test
