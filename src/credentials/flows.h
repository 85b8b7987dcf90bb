// The connect and disconnect flows: the only way the saved key changes.
#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "credentials/gate.h"
#include "garmin/http.h"

namespace stridemark {

struct desktopConnection {
  credentialGate gate;
  std::function<Result<std::string>(const Context&)> prompt;
  std::function<Result<bool>(const Context&)> confirm;
  std::function<Error(const std::string&)> save;
  std::function<Error()> remove;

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
