/*
 * Copies the argc entries of argv into strings, bytes unchanged.
 */
#include "app/args.h"

namespace stridemark {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace stridemark
