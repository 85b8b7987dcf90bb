// Which libcurl the Linux client loads (http-posix.cpp).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "garmin/http.h"

namespace stridemark {

// The client of newHttpClientWithLimit, on the first of `libraries` that
// opens and has every function the client uses. When none does, every
// exchange fails before anything is sent (HttpResult::Stage::NoResponse).
// The program's own list: libcurl.so.4 (Debian's libcurl4, the OpenSSL
// build), then libcurl-gnutls.so.4 (libcurl3-gnutls), the GnuTLS build with
// the same API, which nearly every desktop carries.
HttpClient newCurlClient(std::vector<std::string> libraries, std::chrono::milliseconds limit);

}  // namespace stridemark
