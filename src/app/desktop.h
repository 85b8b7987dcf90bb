// Finding the user's desktop when the host that started us passed on only a
// reduced environment (Codex drops the session bus address, the runtime
// folder and the display). A systemd desktop keeps both in fixed places.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stridemark {

// What lstat says about one path; a symbolic link is none of the kinds.
struct PathFacts {
  bool exists = false;
  bool socket = false;
  bool regular = false;
  bool ownedByUser = false;  // owned by the uid we run as
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
using InspectPath = std::function<PathFacts(const std::string& path)>;

// The variables to add so that the key store reaches the session bus and
// the dialogs reach the display; empty when the environment has them.
//  - DBUS_SESSION_BUS_ADDRESS unset: "bus" in the runtime folder
//    ($XDG_RUNTIME_DIR, else /run/user/<uid>), only if it is a socket the
//    user owns.
//  - Neither DISPLAY nor WAYLAND_DISPLAY set: "wayland-0" in the runtime
//    folder when it is a socket the user owns (with XDG_RUNTIME_DIR, when
//    unset, for the client library); else X display :0 when its socket
//    /tmp/.X11-unix/X0 exists, with XAUTHORITY, when unset, naming
//    $HOME/.Xauthority if that is a regular file the user owns.
// Nothing outside the user's own runtime folder and home is considered,
// apart from the X socket, which belongs to whoever runs the X server.
std::vector<std::pair<std::string, std::string>> desktopVariables(const EnvLookup& env,
                                                                  unsigned uid,
                                                                  const InspectPath& inspect);

// lstat of one path (desktop-posix.cpp); on Windows nothing exists.
PathFacts inspectPath(const std::string& path);

// Adds desktopVariables() to the process environment (Linux; nothing on
// Windows). Call once at process start, before any thread exists: setenv is
// not safe alongside other threads.
void findDesktop();

}  // namespace stridemark
