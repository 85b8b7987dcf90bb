// The process's argument list as UTF-8 (args-posix.cpp / args-windows.cpp;
// on Windows it is read as UTF-16 from the command line).
#pragma once

#include <string>
#include <vector>

namespace stridemark {

std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace stridemark
