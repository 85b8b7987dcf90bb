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

// The tool server with the five tools registered, in the order
// garmin_status, connect_garmin, disconnect_garmin, list_activities,
// activity_summary. coordinationDir empty means the default folder. save
// and remove run under the gate's lock, prepare just before it. today
// gives the local date (the computer's clock when not set).
std::unique_ptr<ToolServer> buildServer(const HttpClient& client, ReadKeyFn readKey,
                                        const std::string& coordinationDir, PromptFn prompt,
                                        ConfirmFn confirm, SaveFn save, RemoveFn remove,
                                        PrepareFn prepare, std::function<std::string()> today = {});

}  // namespace stridemark
