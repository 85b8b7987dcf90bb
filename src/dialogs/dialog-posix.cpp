// Dialogs on Linux: /usr/bin/zenity, or /usr/bin/kdialog where there is no
// zenity (KDE desktops), one child per dialog. Its exit status is mapped onto
// the answers the Windows scripts print, so the shared parsing sees the same
// protocol on both platforms.
#include "dialogs/dialog-posix.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "dialogs/subprocess.h"

extern char** environ;

namespace stridemark {
namespace {

constexpr char kMessageVar[] = "GARMIN_DIALOG_MESSAGE";

// Variables that change zenity's exit statuses; an inherited one would make
// a cancel look like a failure or a failure like a save.
constexpr const char* kExitStatusVars[] = {
    "ZENITY_OK", "ZENITY_CANCEL", "ZENITY_ESC", "ZENITY_ERROR", "ZENITY_EXTRA", "ZENITY_TIMEOUT",
    "DIALOG_OK", "DIALOG_CANCEL", "DIALOG_ESC", "DIALOG_ERROR", "DIALOG_EXTRA", "DIALOG_TIMEOUT",
};

// zenity's entry dialog shows its text without markup, so the key window is a
// one-field form: its label takes markup, which gives a clickable link.
std::string zenityKeyLabel() {
  return std::string(
             "Paste your Garmin Personal API key. It will be saved in your desktop keyring\n"
             "for Claude and Codex on this computer.\n"
             "<a href=\"") +
         kKeyPageUrl + "\">Get or manage your key in Garmin Connect</a>";
}

// kdialog's password window shows its label as rich text but opens no links,
// so the page's address is spelled out for the user to visit.
std::string kdialogKeyLabel() {
  return std::string(
             "<p style=\"white-space:pre-wrap\">Paste your Garmin Personal API key. It will be "
             "saved in your desktop keyring for Claude and Codex on this computer.\n\n"
             "Get or manage your key in Garmin Connect:\n") +
         kKeyPageUrl + "</p>";
}

std::vector<std::string> zenityArgs(DialogKind kind, std::string_view message) {
  switch (kind) {
    case DialogKind::KeyWindow:
      return {"zenity",
              "--forms",
              "--title=Connect Garmin",
              "--text=" + zenityKeyLabel(),
              "--add-password=Key",
              "--ok-label=Save and connect",
              "--cancel-label=Cancel"};
    case DialogKind::Confirmation:
      return {"zenity",
              "--question",
              "--title=Disconnect Garmin",
              "--no-markup",
              "--text=" + std::string(message),
              "--ok-label=Yes",
              "--cancel-label=No",
              "--default-cancel"};
    case DialogKind::Message:
      return {"zenity", "--info", "--title=Stridemark", "--no-markup",
              "--text=" + std::string(message)};
  }
  return {};
}

// kdialog reads a message box's text as rich text when it looks like markup
// and turns backslash sequences into line breaks: the text is escaped for
// both, and kept as written (spaces and line breaks) by pre-wrap.
std::string kdialogText(std::string_view text) {
  std::string out = "<p style=\"white-space:pre-wrap\">";
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out + "</p>";
}

// kdialog has no option for the default button: Yes is the default of its
// question box.
std::vector<std::string> kdialogArgs(DialogKind kind, std::string_view message) {
  switch (kind) {
    case DialogKind::KeyWindow:
      return {"kdialog", "--title=Connect Garmin", "--password=" + kdialogKeyLabel()};
    case DialogKind::Confirmation:
      return {"kdialog", "--title=Disconnect Garmin", "--yesno=" + kdialogText(message),
              "--yes-label=Yes", "--no-label=No"};
    case DialogKind::Message:
      return {"kdialog", "--title=Stridemark", "--msgbox=" + kdialogText(message)};
  }
  return {};
}

bool nameIs(const char* entry, const char* name) {
  size_t n = strlen(name);
  return strncasecmp(entry, name, n) == 0 && entry[n] == '=';
}

// Whether an environment entry is "name=...", this exact name.
bool entryNamed(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

// Whether env sets name to something not empty.
bool isSetIn(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    if (e.size() > name.size() + 1 && entryNamed(e, name)) return true;
  }
  return false;
}

bool isExitStatusVar(const char* entry) {
  for (const char* name : kExitStatusVars) {
    if (entryNamed(entry, name)) return true;
  }
  return false;
}

// Our environment without the variables that change zenity's exit statuses,
// zenity's own cancel statuses added, and the message appended last; an
// inherited variable of the message's name (any letter case) is dropped.
std::vector<std::string> childEnvironment(DialogProgram::Kind program, std::string_view message) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!nameIs(*e, kMessageVar) && !isExitStatusVar(*e)) env.emplace_back(*e);
  }
  if (program == DialogProgram::Kind::Zenity) {
    env.push_back("ZENITY_CANCEL=" + std::to_string(kZenityCancelStatus));
    env.push_back("ZENITY_ESC=" + std::to_string(kZenityCancelStatus));
  }
  // Qt 5 takes its X11 backend unless told otherwise (a Wayland login says
  // so in XDG_SESSION_TYPE, which hosts may drop); with only a Wayland
  // display it would abort.
  if (program == DialogProgram::Kind::Kdialog && isSetIn(env, "WAYLAND_DISPLAY") &&
      !isSetIn(env, "DISPLAY") && !isSetIn(env, "QT_QPA_PLATFORM")) {
    env.push_back("QT_QPA_PLATFORM=wayland;xcb");
  }
  env.push_back(std::string(kMessageVar) + "=" + std::string(message));
  return env;
}

bool hasDisplay() {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// What the toolkits print when the display cannot be opened: GTK 3, GTK 4,
// Qt. A second guard only: zenity's Cancel has a status of its own, and
// kdialog aborts.
bool displayFailed(const std::string& errText) {
  for (const char* words :
       {"cannot open display", "failed to open display", "could not connect to display"}) {
    auto found =
        std::search(errText.begin(), errText.end(), words, words + strlen(words),
                    [](unsigned char a, unsigned char b) { return tolower(a) == tolower(b); });
    if (found != errText.end()) return true;
  }
  return false;
}

// The answer the Windows script would have printed for a child that exited
// with this status, or nothing when the status is no answer.
std::optional<std::string> answer(DialogProgram::Kind program, DialogKind kind, int status,
                                  const std::string& out, const std::string& errText) {
  bool zenity = program == DialogProgram::Kind::Zenity;
  // kdialog ends a question box closed with Esc with 2, its Cancel.
  bool declined = !displayFailed(errText) &&
                  (zenity ? status == kZenityCancelStatus
                          : status == 1 || (kind != DialogKind::KeyWindow && status == 2));
  switch (kind) {
    case DialogKind::KeyWindow:
      if (status == 0) return std::string(trimSpace("key:" + out));
      if (declined) return "cancel";
      break;
    case DialogKind::Confirmation:
      if (status == 0) return "Yes";
      if (declined) return "No";
      break;
    case DialogKind::Message:
      if (status == 0 || declined) return "";
      break;
  }
  return std::nullopt;
}

}  // namespace

DialogRun mapDialogExit(DialogProgram::Kind program, DialogKind kind, const ChildExit& exit) {
  if (exit.exited) {
    std::optional<std::string> a = answer(program, kind, exit.code, exit.out, exit.errText);
    if (a) return {*a, {}};
  }
  return {std::string(trimSpace(exit.out)), errDialogUnavailable};
}

std::optional<DialogProgram> chooseDialogProgram(
    const std::function<bool(const std::string& path)>& canRun) {
  if (canRun(kZenityPath)) return DialogProgram{DialogProgram::Kind::Zenity, kZenityPath};
  if (canRun(kKdialogPath)) return DialogProgram{DialogProgram::Kind::Kdialog, kKdialogPath};
  return std::nullopt;
}

std::optional<DialogProgram> findDialogProgram() {
  return chooseDialogProgram(
      [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
}

DialogRun dialog(const Context& ctx, DialogKind kind, std::string_view message) {
  std::optional<DialogProgram> program = findDialogProgram();
  if (!program) return {"", errDialogUnavailable};
  return runDialog(ctx, kind, message, *program);
}

DialogRun runDialog(const Context& ctx, DialogKind kind, std::string_view message,
                    const DialogProgram& program) {
  if (ctx.cancelled() || !hasDisplay() || access(program.path.c_str(), X_OK) != 0) {
    return {"", errDialogUnavailable};
  }
  std::vector<std::string> args = program.kind == DialogProgram::Kind::Zenity
                                      ? zenityArgs(kind, message)
                                      : kdialogArgs(kind, message);
  Result<ChildExit> run =
      runChild(ctx, {program.path, std::move(args), childEnvironment(program.kind, message)});
  if (run.err) return {"", errDialogUnavailable};
  return mapDialogExit(program.kind, kind, run.value);
}

}  // namespace stridemark
