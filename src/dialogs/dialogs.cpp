#include "dialogs/dialogs.h"

namespace stridemark {

const Error errDialogCanceled = Error::make("Dialog canceled");
const Error errDialogUnavailable = Error::make(
    "Could not open the private Garmin window. Retry in a local desktop chat and check that your "
    "app can display desktop dialogs.");

// Placeholders until the dialogs land.
Result<std::string> promptKey(const Context&) { return errDialogUnavailable; }
Result<std::string> parseKeyDialog(std::string_view, const Error&) { return errDialogUnavailable; }
Result<bool> confirmForget(const Context&) { return errDialogUnavailable; }
void showMessage(const std::string&) {}

}  // namespace stridemark
