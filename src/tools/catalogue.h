// The five tools and buildServer, which registers them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/version.h"
#include "garmin/http.h"
#include "server/server.h"

namespace stridemark {

inline constexpr const char* kServerName = "stridemark";
inline constexpr const char* kServerVersion = kVersion.data();
inline constexpr const char* kKeyPageUrl =
    "https://connect.garmin.com/app/settings/personalApiToken";

using ReadKeyFn = std::function<Result<std::string>()>;
using PromptFn = std::function<Result<std::string>(const Context&)>;
using ConfirmFn = std::function<Result<bool>(const Context&)>;
using SaveFn = std::function<Error(const std::string&)>;
using RemoveFn = std::function<Error()>;

// The tool server with the five tools registered, in the order
// garmin_status, connect_garmin, disconnect_garmin, list_activities,
// activity_summary. coordinationDir empty means the default folder. today
// gives the local date (the computer's clock when not set).
std::unique_ptr<ToolServer> buildServer(const HttpClient& client, ReadKeyFn readKey,
                                        const std::string& coordinationDir, PromptFn prompt,
                                        ConfirmFn confirm, SaveFn save, RemoveFn remove,
                                        std::function<std::string()> today = {});

}  // namespace stridemark
