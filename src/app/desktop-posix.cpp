#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/desktop.h"

namespace stridemark {

PathFacts inspectPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return PathFacts{true, S_ISSOCK(st.st_mode), S_ISREG(st.st_mode), st.st_uid == getuid()};
}

void findDesktop() {
  EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  for (const auto& [name, value] : desktopVariables(env, getuid(), inspectPath)) {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace stridemark
