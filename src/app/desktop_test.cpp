/*
 * Drives desktopVariables through a table of cases with uid 1000, each giving the environment, the
 * lstat facts per path and the folder listings as maps. The fakes answer absent names with
 * nullopt, absent paths with kMissing and absent folders with no names. They also record every
 * path inspected or folder listed. The returned pairs are compared as a vector, and the record is
 * checked for anything under another user's /run/user folder.
 */
#include "app/desktop.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace stridemark {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// PathFacts fields in order are exists, socket, regular, ownedByUser, ownedByRoot and modified;
// omitted ones stay false or 0.
const PathFacts kMine{true, true, false, true};     // a socket the user owns
const PathFacts kOthers{true, true, false, false};  // a socket someone else owns
const PathFacts kMyFile{true, false, true, true};   // a regular file the user owns
const PathFacts kOthersFile{true, false, true, false};
// It exists but is neither socket nor regular, whatever it points at.
const PathFacts kLink{true, false, false, true};  // lstat of a symbolic link
const PathFacts kMissing{};
// Owned by root and not by the user, the way a root X server leaves its socket.
const PathFacts kRoots{true, true, false, false, true};  // a socket root owns

// A regular file changed at a given time, the user's or someone else's.
PathFacts myFileAt(std::int64_t modified) { return {true, false, true, true, false, modified}; }
// The two differ only in owner, and both carry a modified time for the newest-cookie cases.
PathFacts othersFileAt(std::int64_t modified) {
  return {true, false, true, false, false, modified};
}

// folders defaults to empty, so cases that never list a folder may leave it out.
struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::map<std::string, PathFacts> files;
  Vars want;
  std::map<std::string, std::vector<std::string>> folders = {};
};

// The paths a desktop laid out by systemd-logind and an X server would have.
const char* kBus = "/run/user/1000/bus";
// This is the runtime folder used for uid 1000 when XDG_RUNTIME_DIR is absent, empty or relative.
const char* kWayland = "/run/user/1000/wayland-0";
// The X socket is looked up at this one fixed path.
const char* kX0 = "/tmp/.X11-unix/X0";

TEST(DesktopVariablesTest, Table) {
  // These cases pin the cookie precedence. $HOME/.Xauthority comes first when present, and is used
  // only if it is a regular file of the user's; otherwise no cookie is given at all. Next comes
  // gdm/Xauthority in the runtime folder, then the newest user-owned regular file named with the
  // exact prefix xauth_. In the multi-cookie case xauth_new (200) wins: xauth_theirs is newer but
  // another user's, xauth_link is not a regular file, and Xauth_case and my-xauth_x miss the
  // case-sensitive prefix.
  const Case cases[] = {
      {"everything set already",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"DISPLAY", ":1"}},
       {{kBus, kMine}, {kWayland, kMine}, {kX0, kMine}},
       {}},
      {"wayland display set",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {{kWayland, kMine}, {kX0, kMine}},
       {}},
      {"scrubbed: bus and wayland in /run/user/<uid>",
       {{"HOME", "/home/u"}},
       {{kBus, kMine}, {kWayland, kMine}, {kX0, kOthers}},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}}},
      {"runtime folder set: looked in there, not /run/user",
       {{"XDG_RUNTIME_DIR", "/tmp/rt"}},
       {{kBus, kMine}, {kWayland, kMine}, {"/tmp/rt/bus", kMine}, {"/tmp/rt/wayland-0", kMine}},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/rt/bus"}, {"WAYLAND_DISPLAY", "wayland-0"}}},
      {"relative runtime folder ignored",
       {{"XDG_RUNTIME_DIR", "rt"}, {"DISPLAY", ":0"}},
       {{kBus, kMine}, {"rt/bus", kMine}},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}},
      {"empty values count as unset",
       {{"DBUS_SESSION_BUS_ADDRESS", ""},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_RUNTIME_DIR", ""}},
       {{kBus, kMine}, {kX0, kRoots}},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}, {"DISPLAY", ":0"}}},
      {"bus socket owned by someone else", {{"DISPLAY", ":0"}}, {{kBus, kOthers}}, {}},
      {"bus is a regular file", {{"DISPLAY", ":0"}}, {{kBus, kMyFile}}, {}},
      {"bus is a symbolic link", {{"DISPLAY", ":0"}}, {{kBus, kLink}}, {}},
      {"nothing there", {{"HOME", "/home/u"}}, {}, {}},
      {"wayland socket owned by someone else: X of root's instead",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kWayland, kOthers}, {kX0, kRoots}, {"/home/u/.Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/home/u/.Xauthority"}}},
      {"wayland is a symbolic link: X without a cookie file",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kWayland, kLink}, {kX0, kMine}},
       {{"DISPLAY", ":0"}}},
      {"X socket missing: no display",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{"/home/u/.Xauthority", kMyFile}},
       {}},
      {"X socket is not a socket",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}},
       {{kX0, kOthersFile}},
       {}},
      {"cookie file owned by someone else",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots}, {"/home/u/.Xauthority", kOthersFile}},
       {{"DISPLAY", ":0"}}},
      {"cookie file is a symbolic link",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots}, {"/home/u/.Xauthority", kLink}},
       {{"DISPLAY", ":0"}}},
      {"XAUTHORITY already set is kept",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}, {"XAUTHORITY", "/a"}},
       {{kX0, kRoots}, {"/home/u/.Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}}},
      {"relative HOME: no cookie file",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "home/u"}},
       {{kX0, kRoots}, {"home/u/.Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}}},
      // Anyone may create /tmp/.X11-unix/X0; only root's X server or the
      // user's own (a rootless X) may be sent the cookie and the key window.
      {"X socket of another user: no display",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kOthers}, {"/home/u/.Xauthority", kMyFile}},
       {}},
      {"X socket of the user's own X server",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kMine}, {"/home/u/.Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/home/u/.Xauthority"}}},
      // Where display managers keep the cookie when ~/.Xauthority is absent.
      {"GDM's cookie in the runtime folder",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots}, {"/run/user/1000/gdm/Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/run/user/1000/gdm/Xauthority"}},
       {{"/run/user/1000", {"gdm", "bus"}}}},
      {"GDM's cookie in a runtime folder that is set",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", "/tmp/rt"}},
       {{kX0, kRoots},
        {"/tmp/rt/gdm/Xauthority", kMyFile},
        {"/run/user/1000/gdm/Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/tmp/rt/gdm/Xauthority"}}},
      {"~/.Xauthority comes first",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots},
        {"/home/u/.Xauthority", kMyFile},
        {"/run/user/1000/gdm/Xauthority", kMyFile},
        {"/run/user/1000/xauth_AbCdEf", kMyFile}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/home/u/.Xauthority"}},
       {{"/run/user/1000", {"gdm", "xauth_AbCdEf"}}}},
      {"~/.Xauthority present but not the user's: nothing else is tried",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots}, {"/home/u/.Xauthority", kLink}, {"/run/user/1000/gdm/Xauthority", kMyFile}},
       {{"DISPLAY", ":0"}}},
      {"GDM's cookie not the user's, nor a regular file",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots}, {"/run/user/1000/gdm/Xauthority", kOthersFile}},
       {{"DISPLAY", ":0"}}},
      {"SDDM's cookies: the newest of the user's regular files",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}},
       {{kX0, kRoots},
        {"/run/user/1000/xauth_old", myFileAt(100)},
        {"/run/user/1000/xauth_new", myFileAt(200)},
        {"/run/user/1000/xauth_theirs", othersFileAt(300)},
        {"/run/user/1000/xauth_link", kLink},
        {"/run/user/1000/Xauth_case", myFileAt(400)},
        {"/run/user/1000/my-xauth_x", myFileAt(400)}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/run/user/1000/xauth_new"}},
       {{"/run/user/1000",
         {"bus", "xauth_old", "xauth_theirs", "xauth_new", "xauth_link", "Xauth_case",
          "my-xauth_x"}}}},
      {"GDM's cookie before SDDM's",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}},
       {{kX0, kRoots},
        {"/run/user/1000/gdm/Xauthority", myFileAt(1)},
        {"/run/user/1000/xauth_new", myFileAt(200)}},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/run/user/1000/gdm/Xauthority"}},
       {{"/run/user/1000", {"gdm", "xauth_new"}}}},
      {"no cookie anywhere",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"HOME", "/home/u"}},
       {{kX0, kRoots}},
       {{"DISPLAY", ":0"}},
       {{"/run/user/1000", {"bus", "gdm", "xauth_gone"}}}},
      // A Wayland name without its runtime folder: libwayland cannot find it.
      {"wayland name kept, runtime folder dropped",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {{"/run/user/1000/wayland-1", kMine}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}}},
      {"wayland name and X display kept, runtime folder relative",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"},
        {"WAYLAND_DISPLAY", "wayland-1"},
        {"DISPLAY", ":1"},
        {"XDG_RUNTIME_DIR", "rt"}},
       {{"/run/user/1000/wayland-1", kMine}, {"rt/wayland-1", kMine}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}}},
      {"wayland name that is no socket of the user's",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {{"/run/user/1000/wayland-1", kOthers}},
       {}},
      {"wayland display given as a path",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"WAYLAND_DISPLAY", "/tmp/w/wayland-1"}},
       {{"/tmp/w/wayland-1", kMine}, {"/run/user/1000//tmp/w/wayland-1", kMine}},
       {}},
      {"bus path with bytes D-Bus escapes",
       {{"XDG_RUNTIME_DIR", "/tmp/r t;=%"}, {"DISPLAY", ":0"}},
       {{"/tmp/r t;=%/bus", kMine}},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/r%20t%3B%3D%25/bus"}}},
  };
  // Each case gets fresh fakes and an empty record of paths. The last case expects space as %20,
  // ';' as %3B, '=' as %3D and '%' as %25, with '/' left bare.
  for (const Case& c : cases) {
    std::set<std::string> looked;
    // An absent name gives nullopt and a present one gives its value, even "". The "empty values"
    // case shows that both read as unset.
    EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // Unknown paths report kMissing, so a case need list only what exists.
    InspectPath inspect = [&](const std::string& path) {
      looked.insert(path);
      auto it = c.files.find(path);
      return it == c.files.end() ? kMissing : it->second;
    };
    ListFolder list = [&](const std::string& folder) {
      // The trailing slash lets the prefix check below cover listed folders too: listing
      // /run/user/1000 records "/run/user/1000/", which passes.
      looked.insert(folder + "/");
      auto it = c.folders.find(folder);
      return it == c.folders.end() ? std::vector<std::string>{} : it->second;
    };
    // The comparison is order-sensitive: the bus pair comes before any display pair, which comes
    // before XDG_RUNTIME_DIR or XAUTHORITY.
    EXPECT_EQ(desktopVariables(env, 1000, inspect, list), c.want) << c.name;
    // Never another user's runtime folder.
    for (const std::string& p : looked) {
      // A path passes when it lies outside /run/user/ or inside /run/user/1000/. The path-form
      // Wayland case plants /run/user/1000//tmp/w/wayland-1 and still expects nothing, since a
      // WAYLAND_DISPLAY starting with '/' is not joined to the runtime folder.
      EXPECT_TRUE(p.rfind("/run/user/", 0) != 0 || p.rfind("/run/user/1000/", 0) == 0)
          << c.name << ": " << p;
    }
  }
}

}  // namespace
}  // namespace stridemark
