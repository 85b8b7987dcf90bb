#include "activities/service.h"

namespace stridemark {

// Placeholders until the queries land.
Result<std::string> service::sessionToken(const Context&) const {
  return Error::make("No key is saved. Use connect_garmin and paste your key in the private desktop window.");
}
Result<listResult> service::list(const Context& ctx, const listInput&) const {
  return sessionToken(ctx).err;
}
Result<totals> service::summary(const Context& ctx, const dates&) const {
  return sessionToken(ctx).err;
}

}  // namespace stridemark
