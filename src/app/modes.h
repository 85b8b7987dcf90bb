// The three run modes of the executable.
#pragma once

#include <string>
#include <vector>

namespace stridemark {

// Chooses the mode from the argument list (argument 0 is the program) and
// runs it; returns the exit status: the server's 0 or 1, setup's and
// forget's 0 or 1, or 2 for any other first argument.
int runMain(const std::vector<std::string>& args);

}  // namespace stridemark
