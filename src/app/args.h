// The process's argument list as UTF-8 (args-posix.cpp / args-windows.cpp;
// on Windows it is read as UTF-16 from the command line). On Linux it also
// puts SIGCHLD back to its default action, which the dialogs need to learn
// how their children ended: main calls it at start in every mode, before
// any dialog can run.
#pragma once

#include <string>
#include <vector>

namespace stridemark {

std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace stridemark
