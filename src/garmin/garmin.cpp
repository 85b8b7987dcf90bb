#include "garmin/garmin.h"

namespace stridemark {

const Error errCredentialRejected = Error::make(
    "Garmin rejected the credential. Use connect_garmin to save a current Personal API key.");
const Error errAccessDenied = Error::make(
    "Garmin denied access (HTTP 403). Check this account's Personal API permissions in Garmin "
    "Connect.");

// Placeholders until the client lands.
Result<std::string> garminAPI::request(const Context&, std::string_view, std::string_view,
                                       std::string_view, std::string_view, int64_t) const {
  return Error::make("Could not reach Garmin. Check your connection and try again.");
}
Result<std::string> garminAPI::token(const Context& ctx, std::string_view) const {
  return request(ctx, "POST", "", "", "", 0).err;
}
Result<std::vector<record>> garminAPI::page(const Context& ctx, std::string_view, int64_t, int64_t,
                                            std::string_view, std::string_view,
                                            std::string_view) const {
  return request(ctx, "GET", "", "", "", 0).err;
}
garminAPI newAPI() { return garminAPI{newHttpClient()}; }
std::string garminBaseUrl() { return "https://connectapi.garmin.com"; }
bool decodeActivities(std::string_view, std::vector<record>&) { return false; }
std::string searchQuery(int64_t, int64_t, std::string_view, std::string_view, std::string_view) {
  return {};
}
bool checkToken(std::string_view, std::string&) { return false; }
std::string_view trimSpace(std::string_view s) { return s; }

}  // namespace stridemark
