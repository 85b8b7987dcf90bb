// What tests ask of the platform they run on: platform-posix.cpp /
// platform-windows.cpp.
#pragma once

#include <optional>
#include <string>

namespace stridemark::test {

// How many handles (Windows) or file descriptors (POSIX) the test process
// holds open now; -1 when it cannot be had.
long openHandles();

// True once the process with this id has ended: it is gone, or (POSIX) a
// zombie nobody has reaped yet.
bool processEnded(long pid);

// Kills the process with this id, if it is still there (SIGKILL /
// TerminateProcess); does not wait for it.
void endProcess(long pid);

// True when the Windows build runs under Wine, whose WinHTTP differs from
// Windows' in a few documented ways.
bool underWine();

// The process environment's value of a variable (UTF-8), or nullopt when it
// is not set. On Windows this is the OS block that GetEnvironmentVariableW
// reads.
std::optional<std::string> getEnv(const std::string& name);

// Sets the variable (an empty value is kept as empty), or removes it with
// nullopt, both where getenv and where GetEnvironmentVariableW look.
void setEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace stridemark::test
