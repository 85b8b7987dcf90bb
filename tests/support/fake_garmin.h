// Drives the fake Garmin server (tests/fake_garmin/fake_garmin.js) from tests.
//
// The fake is started outside the test binary by tests/fake_garmin/with_fake.sh,
// which exports its address in STRIDEMARK_FAKE_GARMIN_URL. Tests that need it
// skip when that variable is unset:
//
//   auto fake = FakeGarmin::fromEnv();
//   if (!fake) GTEST_SKIP() << "needs the fake Garmin server (with_fake.sh)";
//   ASSERT_TRUE(fake->reset());
//   ASSERT_TRUE(fake->enqueue({.status = 401}));
//   ... point the code under test at fake->url() ...
//   auto seen = fake->requests();
//
// The helper talks to the fake's control paths through a client of its own
// (newHttpClient), so its connections never mix with those of the client
// under test. Every call returns false / empty when the fake cannot be reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "garmin/http.h"

namespace stridemark {

// One scripted answer; fields left at their defaults are not sent.
struct FakeAnswer {
  int status = 200;
  std::string body{};         // any bytes
  int64_t bodyLength = -1;    // >= 0: a generated body instead: byte i is 'a' + i % 26
  int activities = -1;        // >= 0: a generated page of this many activity objects
  std::string path{};         // answer only a request whose path starts with this
  int repeat = 1;             // answer this many matching requests
  std::string location{};     // Location header
  std::string setCookie{};    // Set-Cookie header
  std::string encoding{};     // "gzip" / "deflate" when accepted; "gzip-always"
  std::string rawEncoding{};  // a Content-Encoding label on a body sent as is
  bool chunked = false;       // no Content-Length
  int headDelayMs = 0;        // pause before the head
  int chunkBytes = 0;         // send the body in pieces of this size...
  int chunkDelayMs = 0;       // ...with this pause between them
  std::string drop{};         // "head": close unanswered; "body": close after dropAfter bytes
  int64_t dropAfter = 0;
  bool endless = false;  // a body that never ends
};

// The simulated account that answers when no scripted answer matches.
struct FakeAccount {
  int64_t activities = 0;
  std::string key = "test-key";
  std::string token = "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0";
  std::string lastDate = "2024-12-31";  // the newest activity's local date
  int perDay = 2;
};

// One request as the fake received it.
struct FakeRequest {
  std::string method;
  std::string path;                                          // with the query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  int64_t conn = 0;                                          // the TCP connection that carried it
  bool answered = false;                                     // the whole answer was written
  bool aborted = false;                                      // the connection closed before that
  int64_t bodySent = 0;                                      // body bytes written so far

  // Every value of the header with this name (compared without case).
  std::vector<std::string> values(std::string_view name) const;
};

struct FakeStats {
  int64_t connections = 0;        // TCP connections accepted since reset (control ones too)
  int64_t garminConnections = 0;  // of those, the ones that carried a Garmin request
  int64_t requests = 0;           // Garmin requests received
  int64_t open = 0;               // connections open now
  int64_t inFlight = 0;           // Garmin requests being answered now
  int64_t maxInFlight = 0;        // the most at once
  int64_t headsSent = 0;          // response heads written
};

class FakeGarmin {
 public:
  // The fake named by STRIDEMARK_FAKE_GARMIN_URL; nullopt when it is unset.
  static std::optional<FakeGarmin> fromEnv();

  // "http://127.0.0.1:PORT", no trailing slash.
  const std::string& url() const { return url_; }
  // The same fake over HTTPS with a certificate nobody trusts; empty when
  // with_fake.sh could not make one.
  const std::string& tlsUrl() const { return tlsUrl_; }

  // Forgets scripted answers, recorded requests and counters; the account
  // returns to its defaults.
  bool reset();
  bool enqueue(const FakeAnswer& answer);
  bool setAccount(const FakeAccount& account);
  // Recorded requests in order of arrival; nullopt when the fake is unreachable.
  std::optional<std::vector<FakeRequest>> requests();
  std::optional<FakeStats> stats();

  // The body of a 200 answer to GET url() + pathAndQuery, or nullopt.
  std::optional<std::string> control(std::string_view pathAndQuery);

 private:
  FakeGarmin(std::string url, std::string tlsUrl);

  std::string url_;
  std::string tlsUrl_;
  HttpClient http_;
};

// Query escaping for control paths: everything but unreserved bytes as %XX.
std::string fakeQueryEscape(std::string_view s);

}  // namespace stridemark
