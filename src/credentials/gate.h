// The credential gate: an exclusive byte-range lock on a small lock file
// serialises every change to the saved key across all copies of the
// program, and a 16-byte generation in that file, renewed by every
// disconnect, lets a disconnect win over a connect whose key window is open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "credentials/lockfile.h"

namespace stridemark {

extern const Error errGateUnavailable;
extern const Error errDisconnectedDuringSetup;

using Generation = std::array<uint8_t, 16>;

struct CredentialGate {
  std::string dir;  // empty: the default coordination folder

  // Each waits for the lock as long as another handle holds it, until ctx
  // is cancelled: then it returns ctx.err() and has changed nothing.
  Error locked(const Context& ctx, const std::function<Error(LockFile&)>& guarded) const;
  Result<Generation> snapshot(const Context& ctx) const;
  Error commit(const Context& ctx, const Generation& expected,
               const std::function<Error()>& save) const;
  Error disconnect(const Context& ctx, const std::function<Error()>& remove) const;
};

// The generation at the start of an open lock file (all zero when empty).
Result<Generation> readGeneration(LockFile& file);

}  // namespace stridemark
