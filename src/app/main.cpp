// stridemark: the tool server (no argument), or the setup and forget modes.
#include "app/args.h"
#include "app/desktop.h"
#include "app/modes.h"

int main(int argc, char** argv) {
  // Before any thread: it may set environment variables.
  stridemark::findDesktop();
  return stridemark::runMain(stridemark::commandLineArguments(argc, argv));
}
