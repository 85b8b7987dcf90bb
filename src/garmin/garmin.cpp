/*
 * Implements the Garmin client. request builds one HttpRequest on garminBaseUrl, sends it through
 * the held HttpClient, and turns the client's stage and the HTTP status into either a body or a
 * fixed error sentence. token and page both go through request. token posts the key and keeps a
 * body only if it has the shape of three dot-separated parts. page builds the sorted search query,
 * caps the body at 8 MiB, decodes it, and refuses more activities than it asked for.
 * errCredentialRejected and errAccessDenied are single shared values, so a caller can compare
 * against them with ==.
 */
#include "garmin/garmin.h"

#include <string>

#include "core/test_hooks.h"
#include "core/text.h"
#include "json/reader.h"

namespace stridemark {

const Error errCredentialRejected = Error::make(
    "Garmin rejected the credential. Use connect_garmin to save a current Personal API key.");
const Error errAccessDenied = Error::make(
    "Garmin denied access (HTTP 403). Check this account's Personal API permissions in Garmin "
    "Connect.");

namespace {

// Both paths are appended to garminBaseUrl as they stand, so each must start with a slash; the
// search path ends in '?' so that searchQuery's text follows it directly.
constexpr std::string_view kTokenPath =
    "/personalapitoken-service/personal-api/personal-api-key/token";
constexpr std::string_view kSearchPath = "/activitylist-service/activities/search/activities?";
// 32 KiB for a token answer and 8 MiB (8 × 1024 × 1024) for one search page; a 200 body longer
// than these is refused.
constexpr int64_t kTokenMaxBytes = 32768;
constexpr int64_t kPageMaxBytes = 8388608;

Error fail(std::string_view text) { return Error::make(text); }

}  // namespace

Result<std::string> GarminApi::request(const Context& ctx, std::string_view method,
                                       std::string_view path, std::string_view authorization,
                                       std::string_view accept, int64_t maxBytes) const {
  // A missing client or a method that is not an HTTP token ("GE T", "GET\r\n", an empty method)
  // fails here, before anything is sent.
  if (!http || !isHttpToken(method)) return fail("Could not prepare the Garmin request.");
  HttpRequest req;
  req.method = std::string(method);
  // The path is joined unescaped, so callers must pass text that is already fit for a URL.
  req.url = garminBaseUrl() + std::string(path);
  req.authorization = std::string(authorization);
  req.accept = std::string(accept);
  req.maxBytes = maxBytes;

  HttpResult res = http(ctx, req);
  switch (res.stage) {
    case HttpResult::Stage::Unprepared:
      return fail("Could not prepare the Garmin request.");
    case HttpResult::Stage::NoResponse:
      return fail("Could not reach Garmin. Check your connection and try again.");
    case HttpResult::Stage::Responded:
      break;
  }
  switch (res.status) {
    case 200:
      // A client may deliver up to maxBytes+1 bytes and still call the body
      // complete; anything past maxBytes is refused either way.
      if (!res.bodyComplete || static_cast<int64_t>(res.body.size()) > maxBytes)
        return fail("Could not read the full Garmin response.");
      return std::move(res.body);
    case 204:
      // A 204 to a GET counts as an empty activity list, which page then decodes to zero
      // activities. The match is exact, so "get" falls through to the token sentence like a POST
      // does.
      if (method == "GET") return std::string("[]");
      return fail("Garmin did not return an access token.");
    case 401:
      return errCredentialRejected;
    case 403:
      return errAccessDenied;
    case 429:
      return fail("Garmin's request limit was reached. Try again later.");
    default:
      // Every other status, including redirects and other 2xx codes, becomes one sentence naming
      // the number, e.g. "Garmin returned HTTP 302.".
      return fail("Garmin returned HTTP " + std::to_string(res.status) + ".");
  }
}

Result<std::string> GarminApi::token(const Context& ctx, std::string_view key) const {
  Result<std::string> body =
      request(ctx, "POST", kTokenPath, "ApiKey " + std::string(key), "*/*", kTokenMaxBytes);
  if (body.err) return body.err;
  std::string tok;
  // The token is checked only for shape, not decoded.
  if (!checkToken(body.value, tok)) return fail("Garmin returned an unexpected token response.");
  return tok;
}

Result<std::vector<GarminActivity>> GarminApi::page(const Context& ctx,
                                                    std::string_view accessToken, int64_t start,
                                                    int64_t limit, std::string_view startDate,
                                                    std::string_view endDate,
                                                    std::string_view sport) const {
  std::string path(kSearchPath);
  path += searchQuery(start, limit, startDate, endDate, sport);
  Result<std::string> body = request(ctx, "GET", path, "Bearer " + std::string(accessToken),
                                     "application/json", kPageMaxBytes);
  if (body.err) return body.err;
  std::vector<GarminActivity> activities;
  // A page holding more activities than asked for is refused whole; for example, limit 3 with four
  // elements fails, as does limit 0 with "[null]".
  if (!decodeActivities(body.value, activities) || static_cast<int64_t>(activities.size()) > limit)
    return fail("Garmin returned an unexpected activity list.");
  return activities;
}

GarminApi newGarminApi() { return GarminApi{newHttpClient()}; }

// Trims white space (the tests show Unicode spaces such as no-break space count), then refuses
// space, tab, CR, LF, '<', '>' and '"' anywhere inside. It also requires exactly two dots and
// non-empty first, middle and last parts.
bool checkToken(std::string_view body, std::string& token) {
  std::string_view t = trimSpace(body);
  if (t.find_first_of(" \t\r\n<>\"") != std::string_view::npos) return false;
  size_t first = t.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = t.find('.', first + 1);
  if (second == std::string_view::npos || t.find('.', second + 1) != std::string_view::npos)
    return false;
  // Trace "a..b": first is 1 and second is 2, which is first + 1, so the empty middle part is
  // refused. ".a.b" fails on first == 0, and "a.b." fails because second + 1 equals the size.
  if (first == 0 || second == first + 1 || second + 1 == t.size()) return false;
  token = std::string(t);
  return true;
}

std::string searchQuery(int64_t start, int64_t limit, std::string_view startDate,
                        std::string_view endDate, std::string_view sport) {
  // The keys in ascending byte order; activityType only with a sport.
  std::string q;
  // Each key and value is form-escaped: unreserved bytes are kept and a space becomes '+', so
  // "trail running" is sent as "trail+running" and '&', '=' and '+' are percent-encoded.
  auto pair = [&](std::string_view key, std::string_view value) {
    if (!q.empty()) q.push_back('&');
    appendPercentEncoded(q, key, isUnreserved, true);
    q.push_back('=');
    appendPercentEncoded(q, value, isUnreserved, true);
  };
  if (!sport.empty()) pair("activityType", sport);
  pair("endDate", endDate);
  // Child activities are excluded only when no sport is named.
  pair("excludeChildren", sport.empty() ? "true" : "false");
  pair("limit", std::to_string(limit));
  pair("start", std::to_string(start));
  pair("startDate", startDate);
  return q;
}

}  // namespace stridemark
