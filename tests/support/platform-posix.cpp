#include <dirent.h>

#include "support/platform.h"

namespace stridemark::test {

long openHandles() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  long n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n - 1;  // the listing's own descriptor
}

bool underWine() { return false; }

}  // namespace stridemark::test
