// The connect and disconnect flows: the only way the saved key changes.
#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "credentials/gate.h"
#include "garmin/http.h"

namespace stridemark {

// The collaborators that reach the desktop and the credential store.
using PromptFn = std::function<Result<std::string>(const Context&)>;
using ConfirmFn = std::function<Result<bool>(const Context&)>;
using SaveFn = std::function<Error(const Context&, const std::string&)>;
using RemoveFn = std::function<Error(const Context&)>;
using PrepareFn = std::function<void(const Context&)>;

struct DesktopConnection {
  CredentialGate gate;
  PromptFn prompt;
  ConfirmFn confirm;
  // Called under the gate's lock: they must never wait for the user.
  SaveFn save;
  RemoveFn remove;
  // Called just before the gate's lock is taken for save or remove: may
  // wait for the user (a keyring's unlock prompt) until the call is
  // cancelled. Empty: nothing to prepare.
  PrepareFn prepare;

  // Asks for the key, proves it with Garmin and saves it. A message on
  // success or cancel; an error otherwise.
  Result<std::string> connect(const Context& ctx, const HttpClient& client) const;
  // Asks Yes/No and removes the saved key everywhere.
  Result<std::string> disconnect(const Context& ctx) const;
};

// Trims and checks a pasted key, proves it with a token exchange and hands
// it to commit.
Error saveVerified(const Context& ctx, const std::string& key, const HttpClient& client,
                   const std::function<Error(const std::string&)>& commit);

}  // namespace stridemark
