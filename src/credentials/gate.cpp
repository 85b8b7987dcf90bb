/*
 * Serialises credential changes by running each one under an exclusive lock on a file in a
 * coordination folder, and keeps a 16-byte generation at the start of that file. Every operation
 * goes through locked, which opens and locks the file, runs its callback and closes it. A connect
 * takes a snapshot first and later hands it to commit, which runs save only while the generation
 * is unchanged. Disconnect writes a random new generation before it runs remove, so a connect that
 * straddles a disconnect is refused.
 */
#include "credentials/gate.h"

namespace stridemark {

const Error errGateUnavailable = Error::make(
    "Could not coordinate the local Garmin credential. Check access to the user settings folder "
    "and try again.");
const Error errDisconnectedDuringSetup = Error::make(
    "Garmin was disconnected while setup was open. Start Connect Garmin again to reconnect.");

Error CredentialGate::locked(const Context& ctx,
                             const std::function<Error(LockFile&)>& guarded) const {
  // An empty dir falls back to the default folder; if that is empty too, the gate fails before it
  // touches anything.
  std::string folder = dir.empty() ? defaultCoordinationDir() : dir;
  if (folder.empty()) return errGateUnavailable;
  LockFile file;
  if (!file.open(folder)) return errGateUnavailable;
  // The destructor closes the file.
  if (!file.lock(ctx)) return ctx.cancelled() ? ctx.err() : errGateUnavailable;
  Error err = guarded(file);
  file.close();  // releases the lock
  return err;
}

Result<Generation> CredentialGate::snapshot(const Context& ctx) const {
  Generation g{};
  Error err = locked(ctx, [&](LockFile& file) {
    Result<Generation> r = readGeneration(file);
    if (r.err) return r.err;
    g = r.value;
    return Error();
  });
  if (err) return err;
  return g;
}

Error CredentialGate::commit(const Context& ctx, const Generation& expected,
                             const std::function<Error()>& save) const {
  return locked(ctx, [&](LockFile& file) {
    Result<Generation> current = readGeneration(file);
    if (current.err) return current.err;
    // This is checked before cancellation, so a disconnect since the snapshot is reported even to
    // a cancelled call.
    if (current.value != expected) return errDisconnectedDuringSetup;
    if (ctx.cancelled()) return ctx.err();
    return save();
  });
}

Error CredentialGate::disconnect(const Context& ctx, const std::function<Error()>& remove) const {
  return locked(ctx, [&](LockFile& file) {
    // The old generation is not looked at: every disconnect renews it, so
    // any connect that took its snapshot earlier is refused at its commit.
    Generation fresh{};
    if (!secureRandom(fresh.data(), fresh.size())) return errGateUnavailable;
    // Written before remove runs, so even a failed remove leaves stale snapshots refused.
    if (!file.writeAtStart(fresh.data(), fresh.size())) return errGateUnavailable;
    if (!file.flush()) return errGateUnavailable;
    return remove();
  });
}

Result<Generation> readGeneration(LockFile& file) {
  Generation g{};
  long n = file.readAtStart(g.data(), g.size());
  // An empty file gives Generation{}, equal to what a snapshot of it returned; a short read of 1
  // to 15 bytes fails instead.
  if (n == 0) return Generation{};  // never written
  if (n != static_cast<long>(g.size())) return errGateUnavailable;
  return g;
}

}  // namespace stridemark
