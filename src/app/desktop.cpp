#include "app/desktop.h"

#include "json/text.h"

namespace stridemark {

namespace {

bool isSet(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> v = env(name);
  return v && !v->empty();
}

bool userSocket(const PathFacts& f) { return f.exists && f.socket && f.ownedByUser; }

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
                                                                  const InspectPath& inspect) {
  std::vector<std::pair<std::string, std::string>> add;
  // Only an absolute runtime folder is taken; a relative one is invalid.
  std::optional<std::string> xdg = env("XDG_RUNTIME_DIR");
  bool runtimeSet = xdg && !xdg->empty() && (*xdg)[0] == '/';
  std::string runtime = runtimeSet ? *xdg : "/run/user/" + std::to_string(uid);

  if (!isSet(env, "DBUS_SESSION_BUS_ADDRESS")) {
    std::string bus = runtime + "/bus";
    if (userSocket(inspect(bus))) add.emplace_back("DBUS_SESSION_BUS_ADDRESS", unixBusAddress(bus));
  }

  if (!isSet(env, "DISPLAY") && !isSet(env, "WAYLAND_DISPLAY")) {
    if (userSocket(inspect(runtime + "/wayland-0"))) {
      add.emplace_back("WAYLAND_DISPLAY", "wayland-0");
      if (!runtimeSet) add.emplace_back("XDG_RUNTIME_DIR", runtime);
    } else if (PathFacts x = inspect("/tmp/.X11-unix/X0"); x.exists && x.socket) {
      add.emplace_back("DISPLAY", ":0");
      std::optional<std::string> home = env("HOME");
      if (!isSet(env, "XAUTHORITY") && home && !home->empty() && (*home)[0] == '/') {
        std::string file = *home + "/.Xauthority";
        PathFacts f = inspect(file);
        if (f.exists && f.regular && f.ownedByUser) add.emplace_back("XAUTHORITY", file);
      }
    }
  }
  return add;
}

}  // namespace stridemark
