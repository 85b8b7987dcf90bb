// The one HTTP client of the process, behind a function value so that the
// Garmin client logic can run against substitutes in tests.
//
// The platform client (http-posix.cpp: libcurl; http-windows.cpp: WinHTTP)
// limits each exchange as a whole to 25 seconds, never follows a redirect,
// verifies TLS certificates and host names, uses the platform's default
// proxy handling, decompresses gzip/deflate transparently, keeps no cookies
// and reuses connections across requests. It names itself with kUserAgent
// ("Stridemark/" and the version the server announces). It is safe for
// concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/version.h"

namespace stridemark {

struct HttpRequest {
  std::string method;         // "GET" or "POST"; sent with no body
  std::string url;            // absolute URL
  std::string authorization;  // whole value of the Authorization header
  std::string accept;         // whole value of the Accept header
  int64_t maxBytes = 0;       // largest 200 body accepted; at most maxBytes+1 bytes are read
};

struct HttpResult {
  enum class Stage {
    Unprepared,  // the request could not be built; nothing was sent
    NoResponse,  // failed before a response head arrived (network, TLS, limit, cancel)
    Responded,   // a response head arrived: status is set
  };
  Stage stage = Stage::NoResponse;
  int status = 0;
  // For a 200 answer only: true when the body was read to its end (after
  // decompression) without error and within maxBytes+1 bytes. Other answers
  // are closed unread.
  bool bodyComplete = false;
  // For a 200 answer only: the bytes read, never more than maxBytes+1.
  std::string body;
};

// Runs one exchange bound to the context: cancelling it ends the exchange
// promptly (well under a second), before or while the body is read.
using HttpClient = std::function<HttpResult(const Context&, const HttpRequest&)>;

// The platform's client with the settings above. Cheap to create: libraries
// and connections are set up on first use.
HttpClient newHttpClient();

// The same client with another limit on each exchange; tests use a short one.
HttpClient newHttpClientWithLimit(std::chrono::milliseconds limit);

// Shared by the platform clients: whether a method is an HTTP token
// (RFC 9110 tchar, at least one); whether a URL holds only printable ASCII
// without spaces, so that it can go on the wire exactly as given; and whether
// a header value can be sent as is (no CR, LF or NUL, which would end or
// split the header).
bool isHttpToken(std::string_view method);
bool isPlainUrl(std::string_view url);
bool isHeaderValue(std::string_view value);

}  // namespace stridemark
