// The Garmin personal API client: one exchange with its status mapping and
// size limits (request), the exchange of a Personal API key for an access
// token (token), and one page of the activity search with the decoding of
// Garmin's answer (page).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "garmin/http.h"

namespace stridemark {

extern const Error errCredentialRejected;
extern const Error errAccessDenied;

// One activity as Garmin returns it.
struct GarminActivity {
  std::string id;  // the activityId number's text exactly as Garmin wrote it
  std::string name;
  std::string start;
  std::string typeKey;  // activityType.typeKey
  std::optional<double> distance;
  std::optional<double> duration;
};

struct GarminApi {
  HttpClient http;

  // One exchange. On success the body (possibly empty); on failure one of
  // the fixed sentences of the status table. A 200 body longer than maxBytes
  // is refused even when the client reports it complete.
  Result<std::string> request(const Context& ctx, std::string_view method, std::string_view path,
                              std::string_view authorization, std::string_view accept,
                              int64_t maxBytes) const;

  // Exchanges the key for an access token (trimmed, checked for shape).
  Result<std::string> token(const Context& ctx, std::string_view key) const;

  // One page of the activity search: at most limit activities, in Garmin's order.
  Result<std::vector<GarminActivity>> page(const Context& ctx, std::string_view accessToken,
                                           int64_t start, int64_t limit, std::string_view startDate,
                                           std::string_view endDate, std::string_view sport) const;
};

// A GarminApi over a new platform HTTP client.
GarminApi newGarminApi();

// Decodes a search answer into activities by Garmin's decoding rules. Returns
// false, with out empty, when the body breaks a rule or is the JSON null.
bool decodeActivities(std::string_view body, std::vector<GarminActivity>& out);

// The search query text for one page (keys sorted, form-escaped).
std::string searchQuery(int64_t start, int64_t limit, std::string_view startDate,
                        std::string_view endDate, std::string_view sport);

// Trims a token answer and checks its shape; false when it is not a token.
bool checkToken(std::string_view body, std::string& token);

}  // namespace stridemark
