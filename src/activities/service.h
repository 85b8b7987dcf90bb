// The activity queries behind list_activities and activity_summary.
#pragma once

#include <functional>
#include <string>

#include "activities/queries.h"
#include "core/context.h"
#include "core/error.h"
#include "garmin/garmin.h"

namespace stridemark {

// Returns the saved key, or empty text and no error when none is saved.
using ReadKeyFn = std::function<Result<std::string>(const Context&)>;

struct ActivityService {
  GarminApi api;
  // Returns the saved key, or empty text and no error when none is saved.
  // May wait for the user (a keyring's unlock prompt) until ctx is cancelled.
  ReadKeyFn readKey;

  // Reads the key and exchanges it for a fresh access token.
  Result<std::string> sessionToken(const Context& ctx) const;
  // One page of activities; see list_activities.
  Result<ListResult> list(const Context& ctx, const ListInput& in) const;
  // Distinct activities and totals over the whole range.
  Result<Totals> summary(const Context& ctx, const DateRange& in) const;
};

}  // namespace stridemark
