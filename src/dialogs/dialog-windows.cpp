// Dialogs on Windows: a Windows PowerShell child with no console runs a fixed
// Windows Forms script and prints its answer. The only variable input, the
// message, travels in GARMIN_DIALOG_MESSAGE; no caller text is put into a
// script.
#include <windows.h>

#include <string>
#include <vector>

#include "core/utf16-windows.h"
#include "dialogs/dialogs.h"
#include "dialogs/subprocess.h"

namespace stridemark {
namespace {

// System.Drawing is loaded by name: the sizes and points below need it, and
// Forms does not promise to load it first.
constexpr char kScriptPrefix[] =
    "$ErrorActionPreference='Stop'; Add-Type -AssemblyName System.Windows.Forms; "
    "Add-Type -AssemblyName System.Drawing; ";

// Answers go out as UTF-8 bytes. [Console]::Out of a hidden Windows
// PowerShell 5.1 encodes with the OEM code page and best-fit fallbacks, so a
// pasted no-break space would arrive as an untrimmable byte and other
// characters would be quietly replaced by ASCII look-alikes.
constexpr char kAnswerWriter[] =
    "function Write-Answer([string]$text) { "
    "$bytes = [System.Text.Encoding]::UTF8.GetBytes($text); "
    "$stdout = [Console]::OpenStandardOutput(); "
    "$stdout.Write($bytes, 0, $bytes.Length); $stdout.Flush() }; ";

// A message box comes to the front only with an owner that is TopMost; the
// owner itself is never shown. The key window has it too: an owned window
// never takes a show command meant for the process's first window.
constexpr char kTopMostOwner[] =
    "$owner = New-Object System.Windows.Forms.Form; "
    "$owner.TopMost = $true; "
    "$owner.ShowInTaskbar = $false; ";

// The window activates itself once shown: a child of a background process
// may be drawn on top yet leave the keyboard with the chat, where a quick
// paste would put the key. Windows may still refuse; nothing more is forced.
constexpr char kKeyWindowScript[] =
    "[System.Windows.Forms.Application]::EnableVisualStyles(); "
    "$form = New-Object System.Windows.Forms.Form; "
    "$form.Text = 'Connect Garmin'; "
    "$form.ClientSize = New-Object System.Drawing.Size(460, 164); "
    "$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen; "
    "$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog; "
    "$form.MaximizeBox = $false; "
    "$form.TopMost = $true; "
    "$label = New-Object System.Windows.Forms.Label; "
    "$label.Location = New-Object System.Drawing.Point(16, 12); "
    "$label.Size = New-Object System.Drawing.Size(430, 36); "
    "$label.Text = 'Paste your Garmin Personal API key. It will be saved in Windows Credential "
    "Manager for Claude and Codex on this computer.'; "
    "$link = New-Object System.Windows.Forms.LinkLabel; "
    "$link.Location = New-Object System.Drawing.Point(16, 50); "
    "$link.Size = New-Object System.Drawing.Size(420, 20); "
    "$link.Text = 'Get or manage your key in Garmin Connect'; "
    "$link.Add_LinkClicked({ try { Start-Process '";
// The key page's address goes here, inside the single quotes (it has none).
constexpr char kKeyWindowScriptTail[] =
    "' } catch { } }); "
    "$box = New-Object System.Windows.Forms.TextBox; "
    "$box.Location = New-Object System.Drawing.Point(16, 77); "
    "$box.Width = 428; "
    "$box.UseSystemPasswordChar = $true; "
    "$save = New-Object System.Windows.Forms.Button; "
    "$save.Location = New-Object System.Drawing.Point(234, 119); "
    "$save.Size = New-Object System.Drawing.Size(124, 30); "
    "$save.Text = 'Save and connect'; "
    "$save.DialogResult = [System.Windows.Forms.DialogResult]::OK; "
    "$cancel = New-Object System.Windows.Forms.Button; "
    "$cancel.Location = New-Object System.Drawing.Point(364, 119); "
    "$cancel.Size = New-Object System.Drawing.Size(80, 30); "
    "$cancel.Text = 'Cancel'; "
    "$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel; "
    "$form.Controls.Add($label); "
    "$form.Controls.Add($link); "
    "$form.Controls.Add($box); "
    "$form.Controls.Add($save); "
    "$form.Controls.Add($cancel); "
    "$form.AcceptButton = $save; "
    "$form.CancelButton = $cancel; "
    "$form.Add_Shown({ $form.Activate(); [void]$box.Focus() }); "
    "$result = $form.ShowDialog($owner); "
    "if ($result -eq [System.Windows.Forms.DialogResult]::OK) "
    "{ Write-Answer ('key:' + $box.Text) } else { Write-Answer 'cancel' }; "
    "$form.Dispose(); "
    "$owner.Dispose()";

constexpr char kConfirmationScript[] =
    "$answer = [System.Windows.Forms.MessageBox]::Show($owner, $env:GARMIN_DIALOG_MESSAGE, "
    "'Disconnect Garmin', [System.Windows.Forms.MessageBoxButtons]::YesNo, "
    "[System.Windows.Forms.MessageBoxIcon]::Question, "
    "[System.Windows.Forms.MessageBoxDefaultButton]::Button2); "
    "$owner.Dispose(); "
    "Write-Answer $answer.ToString()";

constexpr char kMessageScript[] =
    "[void][System.Windows.Forms.MessageBox]::Show($owner, $env:GARMIN_DIALOG_MESSAGE, "
    "'Stridemark'); "
    "$owner.Dispose()";

constexpr wchar_t kMessageVar[] = L"GARMIN_DIALOG_MESSAGE";

// The whole command text of one dialog.
std::string script(DialogKind kind) {
  std::string text = kScriptPrefix;
  switch (kind) {
    case DialogKind::KeyWindow:
      return text + kAnswerWriter + kTopMostOwner + kKeyWindowScript + kKeyPageUrl +
             kKeyWindowScriptTail;
    case DialogKind::Confirmation:
      return text + kAnswerWriter + kTopMostOwner + kConfirmationScript;
    case DialogKind::Message:
      break;
  }
  return text + kTopMostOwner + kMessageScript;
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
