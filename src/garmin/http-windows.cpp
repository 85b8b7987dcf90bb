#include "garmin/http.h"

namespace stridemark {

// Placeholder until the WinHTTP client lands.
HttpClient newHttpClient() {
  return [](const Context&, const HttpRequest&) { return HttpResult{}; };
}

}  // namespace stridemark
