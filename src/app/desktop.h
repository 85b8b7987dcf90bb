// Finding the user's desktop when the host that started us passed on only a
// reduced environment (Codex drops the session bus address, the runtime
// folder and the display). A systemd desktop keeps both in fixed places.
#pragma once

#include <cstdint>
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
  bool ownedByRoot = false;
  std::int64_t modified = 0;  // last change of its contents, in nanoseconds since 1970
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
using InspectPath = std::function<PathFacts(const std::string& path)>;
// The names in a folder (without "." and ".."); none when it cannot be read.
using ListFolder = std::function<std::vector<std::string>(const std::string& folder)>;

// The variables to add so that the key store reaches the session bus and
// the dialogs reach the display; empty when the environment has them.
//  - DBUS_SESSION_BUS_ADDRESS unset: "bus" in the runtime folder
//    ($XDG_RUNTIME_DIR, else /run/user/<uid>), only if it is a socket the
//    user owns.
//  - Neither DISPLAY nor WAYLAND_DISPLAY set: "wayland-0" in the runtime
//    folder when it is a socket the user owns (with XDG_RUNTIME_DIR, when
//    unset, for the client library); else X display :0 when its socket
//    /tmp/.X11-unix/X0 is owned by root or the user (/tmp/.X11-unix is
//    world-writable: another user's X0 would be sent our cookie and see the
//    key window). With it XAUTHORITY, when unset, names the cookie file:
//    $HOME/.Xauthority; where that is absent, the one a display manager
//    left in the runtime folder (GDM: gdm/Xauthority; SDDM: the newest
//    xauth_*). Only regular files the user owns are named.
//  - WAYLAND_DISPLAY set to a name, not a path, without a runtime folder:
//    XDG_RUNTIME_DIR, if the name is a socket of the user's there, since
//    the client library looks for it only in that folder.
// Nothing outside the user's own runtime folder and home is considered,
// apart from the X socket, which belongs to whoever runs the X server.
std::vector<std::pair<std::string, std::string>> desktopVariables(const EnvLookup& env,
                                                                  unsigned uid,
                                                                  const InspectPath& inspect,
                                                                  const ListFolder& list);

// lstat of one path (desktop-posix.cpp); on Windows nothing exists.
PathFacts inspectPath(const std::string& path);

// The names in a folder (desktop-posix.cpp); on Windows none.
std::vector<std::string> listFolder(const std::string& folder);

// Adds desktopVariables() to the process environment (Linux; nothing on
// Windows). Call once at process start, before any thread exists: setenv is
// not safe alongside other threads.
void findDesktop();

}  // namespace stridemark
