/*
 * Loads the library, then fills each declared Function through its setter, stopping at the first
 * name that does not resolve.
 */
#include "core/library-posix.h"

#include <dlfcn.h>

namespace stridemark {

bool RuntimeLibrary::open(const std::string& file) {
  // RTLD_NOW binds all undefined symbols at load time, so a broken library fails here and not at a
  // later call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  for (const Symbol& s : symbols_) {
    void* address = dlsym(handle, s.name);
    if (address == nullptr) return false;
    s.set(s.function, address);
  }
  return true;
}

}  // namespace stridemark
