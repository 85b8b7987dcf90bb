// Desktop dialogs: the private key window, the Yes/No confirmation and the
// plain message box. Each is a short-lived child process (PowerShell with
// Windows Forms on Windows; /usr/bin/zenity on Linux, or /usr/bin/kdialog
// where there is no zenity) that prints its answer.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "dialogs/subprocess.h"

namespace stridemark {

// The Garmin Connect page where the user gets or manages the key.
inline constexpr const char* kKeyPageUrl =
    "https://connect.garmin.com/app/settings/personalApiToken";

extern const Error errDialogCanceled;
extern const Error errDialogUnavailable;

enum class DialogKind { KeyWindow, Confirmation, Message };

struct DialogRun {
  std::string output;  // the child's stdout, white space trimmed at both ends
  Error err;           // the run failed: not started, terminated, nonzero exit
};

// Runs one dialog child (dialog-posix.cpp / dialog-windows.cpp) and waits for
// it; the message reaches it only through GARMIN_DIALOG_MESSAGE. The child
// is terminated at once when the context is cancelled.
DialogRun dialog(const Context& ctx, DialogKind kind, std::string_view message);

// The PowerShell child's run (dialog-windows.cpp), from how it ended as the
// runner (subprocess.h) saw it: its stdout trimmed, and no error only when
// it exited by itself with code 0. stderr is ignored. Kept apart from the
// run so that it is tested without a desktop.
DialogRun mapPowerShellExit(const ChildExit& exit);

// Opens the key window. Returns the text after "key:" (possibly empty, white
// space right after the prefix kept); errDialogCanceled when the user closed
// the window without saving; errDialogUnavailable when the window could not
// be run, was terminated by the context or answered anything else.
Result<std::string> promptKey(const Context& ctx);
Result<std::string> parseKeyDialog(std::string_view output, const Error& runError);

// Asks whether to remove the saved key. True for Yes, false for No;
// errDialogUnavailable on any failure or unexpected answer.
Result<bool> confirmForget(const Context& ctx);
Result<bool> parseConfirmDialog(std::string_view output, const Error& runError);

// Shows text in a plain message box and returns once it is closed; failures
// are ignored.
void showMessage(const std::string& text);

}  // namespace stridemark
