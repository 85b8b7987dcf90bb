#include "app/desktop.h"

#include "core/text.h"

namespace stridemark {

namespace {

bool isSet(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> v = env(name);
  return v && !v->empty();
}

bool userSocket(const PathFacts& f) { return f.exists && f.socket && f.ownedByUser; }

bool userFile(const PathFacts& f) { return f.exists && f.regular && f.ownedByUser; }

// The X cookie file for a display found here, or nothing: ~/.Xauthority,
// which X clients read anyway when XAUTHORITY is unset, unless it is absent;
// then the file a display manager keeps in the runtime folder.
std::optional<std::string> cookieFile(const EnvLookup& env, const std::string& runtime,
                                      const InspectPath& inspect, const ListFolder& list) {
  std::optional<std::string> home = env("HOME");
  if (home && !home->empty() && (*home)[0] == '/') {
    std::string file = *home + "/.Xauthority";
    PathFacts f = inspect(file);
    if (f.exists) return userFile(f) ? std::optional<std::string>(file) : std::nullopt;
  }
  // GDM's X11 sessions.
  if (std::string gdm = runtime + "/gdm/Xauthority"; userFile(inspect(gdm))) return gdm;
  // SDDM names one per session; a folder left from an earlier session of
  // the same login may hold more, and the newest is the current one.
  std::optional<std::string> newest;
  std::int64_t newestTime = 0;
  for (const std::string& name : list(runtime)) {
    if (name.rfind("xauth_", 0) != 0) continue;
    std::string file = runtime + "/" + name;
    PathFacts f = inspect(file);
    if (!userFile(f)) continue;
    if (!newest || f.modified > newestTime || (f.modified == newestTime && file < *newest)) {
      newest = file;
      newestTime = f.modified;
    }
  }
  return newest;
}

// A D-Bus address for a unix socket path, with the bytes D-Bus does not
// allow bare escaped as %XX.
std::string unixBusAddress(const std::string& path) {
  std::string out = "unix:path=";
  appendPercentEncoded(out, path, [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
  });
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> desktopVariables(const EnvLookup& env,
                                                                  unsigned uid,
                                                                  const InspectPath& inspect,
                                                                  const ListFolder& list) {
  std::vector<std::pair<std::string, std::string>> add;
  // Only an absolute runtime folder is taken; a relative one is invalid.
  std::optional<std::string> xdg = env("XDG_RUNTIME_DIR");
  bool runtimeSet = xdg && !xdg->empty() && (*xdg)[0] == '/';
  std::string runtime = runtimeSet ? *xdg : "/run/user/" + std::to_string(uid);

  if (!isSet(env, "DBUS_SESSION_BUS_ADDRESS")) {
    std::string bus = runtime + "/bus";
    if (userSocket(inspect(bus))) add.emplace_back("DBUS_SESSION_BUS_ADDRESS", unixBusAddress(bus));
  }

  std::optional<std::string> wayland = env("WAYLAND_DISPLAY");
  bool waylandSet = wayland && !wayland->empty();
  if (!isSet(env, "DISPLAY") && !waylandSet) {
    if (userSocket(inspect(runtime + "/wayland-0"))) {
      add.emplace_back("WAYLAND_DISPLAY", "wayland-0");
      if (!runtimeSet) add.emplace_back("XDG_RUNTIME_DIR", runtime);
    } else if (PathFacts x = inspect("/tmp/.X11-unix/X0");
               x.exists && x.socket && (x.ownedByRoot || x.ownedByUser)) {
      add.emplace_back("DISPLAY", ":0");
      if (!isSet(env, "XAUTHORITY")) {
        if (std::optional<std::string> cookie = cookieFile(env, runtime, inspect, list)) {
          add.emplace_back("XAUTHORITY", *cookie);
        }
      }
    }
  } else if (waylandSet && (*wayland)[0] != '/' && !runtimeSet &&
             userSocket(inspect(runtime + "/" + *wayland))) {
    add.emplace_back("XDG_RUNTIME_DIR", runtime);
  }
  return add;
}

}  // namespace stridemark
