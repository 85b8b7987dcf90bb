/*
 * Turns a dialog child's trimmed stdout and run error into typed answers. promptKey and
 * confirmForget each run one dialog and pass its output to a parser that has no side effects. The
 * parser maps a failed run, and any answer it does not recognise, to errDialogUnavailable.
 * mapPowerShellExit builds the run from how the Windows child ended, and showMessage discards the
 * run altogether.
 */
#include "dialogs/dialogs.h"

#include "core/text.h"

namespace stridemark {

const Error errDialogCanceled = Error::make("Dialog canceled");
const Error errDialogUnavailable = Error::make(
    "Could not open the private Garmin window. Retry in a local desktop chat and check that your "
    "app can display desktop dialogs.");

namespace {

constexpr std::string_view kForgetQuestion =
    "Remove the saved Garmin key for both Claude and Codex on this computer?";
constexpr std::string_view kKeyPrefix = "key:";

}  // namespace

DialogRun mapPowerShellExit(const ChildExit& exit) {
  Error err = exit.exited && exit.code == 0 ? Error() : errDialogUnavailable;
  return {std::string(trimSpace(exit.out)), err};
}

Result<std::string> parseKeyDialog(std::string_view output, const Error& runError) {
  // A run error wins over whatever was printed, so "cancel" from a failed run is unavailable, not
  // canceled.
  if (runError) return errDialogUnavailable;
  if (output == "cancel") return errDialogCanceled;
  // The prefix match is case-sensitive and the rest is kept as it is: "key:  abc" yields "  abc",
  // and "key:" yields an empty key.
  if (output.substr(0, kKeyPrefix.size()) == kKeyPrefix) {
    return std::string(output.substr(kKeyPrefix.size()));
  }
  return errDialogUnavailable;
}

Result<std::string> promptKey(const Context& ctx) {
  DialogRun run = dialog(ctx, DialogKind::KeyWindow, "");
  return parseKeyDialog(run.output, run.err);
}

Result<bool> parseConfirmDialog(std::string_view output, const Error& runError) {
  if (runError) return errDialogUnavailable;
  if (output == "Yes") return true;
  if (output == "No") return false;
  return errDialogUnavailable;
}

Result<bool> confirmForget(const Context& ctx) {
  DialogRun run = dialog(ctx, DialogKind::Confirmation, kForgetQuestion);
  return parseConfirmDialog(run.output, run.err);
}

void showMessage(const std::string& text) {
  // A message box is never cut short: the user closes it.
  dialog(Context(), DialogKind::Message, text);
}

}  // namespace stridemark
