// Desktop dialogs: the private key window, the Yes/No confirmation and the
// plain message box. Each is a short-lived child process (PowerShell with
// Windows Forms on Windows, /usr/bin/zenity on Linux) that prints its answer.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace stridemark {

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

Result<std::string> promptKey(const Context& ctx);
Result<std::string> parseKeyDialog(std::string_view output, const Error& runError);
Result<bool> confirmForget(const Context& ctx);
void showMessage(const std::string& text);

}  // namespace stridemark
