#include <signal.h>

#include "app/args.h"

namespace stridemark {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // Runs first in every mode. A host that starts us with SIGCHLD ignored
  // passes that on through exec; the kernel would then reap each dialog child
  // itself and waitpid could never tell how the child ended.
  signal(SIGCHLD, SIG_DFL);
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace stridemark
