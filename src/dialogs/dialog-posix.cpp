#include "dialogs/dialogs.h"

namespace stridemark {

// Placeholder until the dialog runner lands.
DialogRun dialog(const Context&, DialogKind, std::string_view) { return {"", errDialogUnavailable}; }

}  // namespace stridemark
