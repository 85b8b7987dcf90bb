// The platform parts of the gate race helper (race-posix.cpp / race-windows.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace race {

// The full path of the running executable; empty on failure.
std::string selfPath();

// Starts exe with args as a child process; -1 when it could not start.
intptr_t startChild(const std::string& exe, const std::vector<std::string>& args);

// Waits for a child from startChild; its exit code, or -1.
int waitChild(intptr_t child);

// Reads the first 16 bytes of a file through a handle of its own, without
// taking any lock, even while this process holds the gate's lock on it.
// False unless all 16 were read.
bool peekFirst16(const std::string& path, uint8_t* out);

}  // namespace race
