// What the child runner's Windows half (subprocess-windows.cpp) shows its
// tests: how each argument goes into the child's one command line.
#pragma once

#include <string>
#include <string_view>

namespace stridemark {

// One argument quoted so that the Windows command-line parser
// (CommandLineToArgvW, and the C runtime's) gives it back unchanged: quotes
// around an empty argument or one with white space or a quote, backslashes
// doubled before a quote.
std::string quoteWindowsArgument(std::string_view arg);

}  // namespace stridemark
