/*
 * Ignores argc and argv and splits the process's UTF-16 command line itself, converting each
 * argument to UTF-8.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "app/args.h"
#include "core/utf16-windows.h"

namespace stridemark {

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // A failed split yields an empty list.
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace stridemark
