#include "credentials/flows.h"

#include "dialogs/dialogs.h"

namespace stridemark {

// Placeholders until the flows land.
Result<std::string> desktopConnection::connect(const Context&, const HttpClient&) const {
  return errDialogUnavailable;
}
Result<std::string> desktopConnection::disconnect(const Context&) const {
  return errDialogUnavailable;
}
Error saveVerified(const Context&, const std::string&, const HttpClient&,
                   const std::function<Error(const std::string&)>&) {
  return errDialogUnavailable;
}

}  // namespace stridemark
