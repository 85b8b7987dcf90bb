/*
 * Supplies the POSIX lstat and readdir probes that desktopVariables consults, and findDesktop,
 * which feeds it the real environment and uid and then sets each returned pair.
 */
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/desktop.h"

namespace stridemark {

PathFacts inspectPath(const std::string& path) {
  struct stat st;
  // Any lstat failure, whether the path is missing or not, reads as not existing.
  if (lstat(path.c_str(), &st) != 0) return {};
  PathFacts f{true, S_ISSOCK(st.st_mode), S_ISREG(st.st_mode), st.st_uid == getuid()};
  f.ownedByRoot = st.st_uid == 0;
  // Seconds and nanoseconds are joined into one count: 2 s plus 5 ns gives 2000000005.
  f.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

void findDesktop() {
  EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  for (const auto& [name, value] : desktopVariables(env, getuid(), inspectPath, listFolder)) {
    // Overwrite is 1, so an empty value or a relative XDG_RUNTIME_DIR is replaced.
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace stridemark
