// stridemark: the tool server (no argument), or the setup and forget modes.
#include "app/args.h"
#include "app/modes.h"

int main(int argc, char** argv) {
  return stridemark::runMain(stridemark::commandLineArguments(argc, argv));
}
