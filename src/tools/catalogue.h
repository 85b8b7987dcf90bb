// The five tools and buildServer, which registers them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "activities/service.h"
#include "core/context.h"
#include "core/error.h"
#include "core/version.h"
#include "credentials/flows.h"
#include "garmin/http.h"
#include "server/server.h"

namespace stridemark {

inline constexpr const char* kServerName = "stridemark";
inline constexpr const char* kServerVersion = kVersion.data();

// Everything the tools reach outside the process: Garmin, the saved key,
// the desktop flows (their gate's folder empty means the default one) and
// the local date. The program builds one from the real parts; the tests and
// the fuzzer start from a fake (tests/support/fake_collaborators.h).
struct Collaborators {
  HttpClient client;
  ReadKeyFn readKey;
  DesktopConnection connection;
  // The local date; empty means the computer's clock.
  std::function<std::string()> today;
};

// The tool server with the five tools registered, in the order
// garmin_status, connect_garmin, disconnect_garmin, list_activities,
// activity_summary.
std::unique_ptr<ToolServer> buildServer(Collaborators with);

}  // namespace stridemark
