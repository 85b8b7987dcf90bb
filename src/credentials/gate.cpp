#include "credentials/gate.h"

namespace stridemark {

const Error errGateUnavailable = Error::make(
    "Could not coordinate the local Garmin credential. Check access to the user settings folder "
    "and try again.");
const Error errDisconnectedDuringSetup = Error::make(
    "Garmin was disconnected while setup was open. Start Connect Garmin again to reconnect.");

// Placeholders until the gate lands.
Error credentialGate::locked(const std::function<Error(LockFile&)>&) const { return errGateUnavailable; }
Result<generation> credentialGate::snapshot() const { return errGateUnavailable; }
Error credentialGate::commit(const Context&, const generation&, const std::function<Error()>&) const {
  return errGateUnavailable;
}
Error credentialGate::disconnect(const std::function<Error()>&) const { return errGateUnavailable; }
Result<generation> readGeneration(LockFile&) { return errGateUnavailable; }

}  // namespace stridemark
