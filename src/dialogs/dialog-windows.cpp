// Dialogs on Windows: a Windows PowerShell child with no console runs a fixed
// Windows Forms script and prints its answer. The only variable input, the
// message, travels in GARMIN_DIALOG_MESSAGE; no caller text is put into a
// script.
#include <windows.h>

#include <string>
#include <vector>

#include "core/utf16-windows.h"
#include "dialogs/dialogs.h"
#include "dialogs/scripts.h"
#include "dialogs/subprocess.h"

namespace stridemark {
namespace {

constexpr wchar_t kMessageVar[] = L"GARMIN_DIALOG_MESSAGE";

// The whole command text of one dialog: src/dialogs/*.ps1, each embedded by
// the build as one line (cmake/dialog-scripts.cmake).
const char* script(DialogKind kind) {
  switch (kind) {
    case DialogKind::KeyWindow:
      return kKeyWindowScript;
    case DialogKind::Confirmation:
      return kConfirmationScript;
    case DialogKind::Message:
      break;
  }
  return kMessageScript;
}

// The executable under the system root; empty when SystemRoot is unset or empty.
std::wstring powershellPath() {
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", nullptr, 0);
  if (n == 0) return {};
  std::wstring root(n, L'\0');
  n = GetEnvironmentVariableW(L"SystemRoot", root.data(), n);
  root.resize(n);
  if (root.empty()) return {};
  if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
  return root + L"System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::vector<std::string> arguments(const std::wstring& exe, DialogKind kind) {
  return {toUtf8(exe), "-NoLogo",  "-NoProfile", "-NonInteractive",
          "-STA",      "-Command", script(kind)};
}

bool isMessageVar(std::wstring_view entry) {
  size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
  if (eq == std::wstring_view::npos) return false;
  std::wstring_view name = entry.substr(0, eq);
  return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), kMessageVar, -1, TRUE) ==
         CSTR_EQUAL;
}

// Our whole environment with the message appended last; an inherited
// variable of that name, in any letter case, is left out.
std::vector<std::string> environment(std::string_view message) {
  std::vector<std::string> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring_view entry(e, wcslen(e));
      if (!isMessageVar(entry)) env.push_back(toWtf8(entry));
    }
    FreeEnvironmentStringsW(block);
  }
  env.push_back(toUtf8(kMessageVar) + "=" + std::string(message));
  return env;
}

}  // namespace

DialogRun dialog(const Context& ctx, DialogKind kind, std::string_view message) {
  std::wstring exe = powershellPath();
  if (exe.empty() || ctx.cancelled()) return {"", errDialogUnavailable};
  Result<ChildExit> run = runChild(ctx, {toUtf8(exe), arguments(exe, kind), environment(message)});
  if (run.err) return {"", errDialogUnavailable};
  return mapPowerShellExit(run.value);
}

}  // namespace stridemark
