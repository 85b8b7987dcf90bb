// The platform HTTP client. The tests that need a server run against the fake
// Garmin server (tests/fake_garmin/with_fake.sh) and skip without it.
#include "garmin/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/test_hooks.h"
#include "garmin/garmin.h"
#include "json/value.h"
#include "support/environment.h"
#include "support/fake_garmin.h"
#include "support/platform.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

// The fake Garmin server (tests/fake_garmin/with_fake.sh, ctest http_fake).
// The real client's own failures need no server, and run beside the fake's
// tests too: against Debian 13's libcurl, and under Wine once more as a
// WinHTTP that decompresses.
TEST_ENVIRONMENT(HttpFakeTest, fake_garmin);
TEST_ENVIRONMENT(HttpClient, plain);
TEST_ENVIRONMENT(HttpClient, fake_garmin);
using Stage = HttpResult::Stage;

// Every helper request carries the same bearer value and a limit of 1 << 20 = 1048576 bytes unless
// the test gives its own maxBytes.
HttpRequest get(std::string url, int64_t maxBytes = 1 << 20) {
  return HttpRequest{"GET", std::move(url), "Bearer a.b.c", "application/json", maxBytes};
}

// Polls until pred holds; false after ten seconds.
bool eventually(const std::function<bool()>& pred) {
  // Checks pred every 20 ms until the deadline; the call after the loop gives it one last chance,
  // so a condition that turns true just as the ten seconds end still counts.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// The bytes tests compare against for answers given by bodyLength: the alphabet repeated, so
// pattern(28) is a through z followed by "ab", and pattern(n) is a prefix of any longer pattern.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(HttpTokens, MethodsAndHeaderValues) {
  EXPECT_TRUE(isHttpToken("GET"));
  EXPECT_TRUE(isHttpToken("POST"));
  EXPECT_TRUE(isHttpToken("M-SEARCH"));
  // Every punctuation mark of tchar, plus both ends of each letter and digit range, in one token.
  EXPECT_TRUE(isHttpToken("!#$%&'*+-.^_`|~09azAZ"));
  // Each case breaks the token rule in one way: empty, a space, CR and LF, a separator such as '('
  // or ':', a quote, or a non-ASCII byte.
  for (std::string_view bad : {"", "GE T", "GET\r\n", "G(ET", "GÉT", "G\"T", "GE:T"}) {
    EXPECT_FALSE(isHttpToken(bad)) << bad;
  }
  EXPECT_TRUE(isPlainUrl("https://connectapi.garmin.com/a?b=c%20d+e&f=~"));
  for (std::string_view bad :
       {"http://h/a b", "http://h/\x7f", "http://h/\xc3\xa9", "http://h/\t"}) {
    // Space, DEL, a UTF-8 pair and tab each fall outside 0x21 to 0x7e.
    EXPECT_FALSE(isPlainUrl(bad)) << bad;
  }
  EXPECT_TRUE(isHeaderValue(""));
  // Tab, space, DEL and UTF-8 bytes are all allowed in a header value; only CR, LF and NUL are
  // refused.
  EXPECT_TRUE(isHeaderValue("Bearer a.b.c\t \x7f\xc3\xa9"));
  // The NUL case is given an explicit length of 3, since a string_view built from the literal
  // alone would end at the NUL.
  for (std::string_view bad : {std::string_view("a\rb"), std::string_view("a\nb"),
                               std::string_view("x\r\nX-Evil: 1"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(isHeaderValue(bad));
  }
}

// Each case fails one check that runs before any handle is opened: the method token, the plain-URL
// test, URL parsing (no scheme, no host, or port 99999, which does not fit in 16 bits), or a
// scheme other than http and https.
TEST(HttpClient, RequestsThatCannotBeBuiltAreNotSent) {
  struct Case {
    std::string method, url;
  } cases[] = {
      {"", "http://127.0.0.1:1/x"},
      {"GE T", "http://127.0.0.1:1/x"},
      {"GET\r\nX-Evil: 1", "http://127.0.0.1:1/x"},
      {"GET", "not a url"},
      {"GET", ""},
      {"GET", "http://"},
      {"GET", "http://127.0.0.1:99999/x"},
      {"GET", "http://127.0.0.1:1/a b"},
      {"GET", "http://127.0.0.1:1/caf\xc3\xa9"},
      {"GET", "ftp://127.0.0.1:1/x"},
  };
  HttpClient http = newHttpClient();
  for (const Case& c : cases) {
    HttpRequest req = get(c.url);
    req.method = c.method;
    // Unprepared rather than the default NoResponse shows the request was refused before any
    // attempt to connect to port 1.
    HttpResult r = http(Context(), req);
    EXPECT_EQ(r.stage, Stage::Unprepared) << c.method << " " << c.url;
  }
}

TEST(HttpClient, RefusedConnectionIsNoResponse) {
  // Nothing listens on port 1 of loopback, so the connect fails and the stage stays at NoResponse,
  // the HttpResult default.
  HttpResult r = newHttpClient()(Context(), get("http://127.0.0.1:1/x"));
  EXPECT_EQ(r.stage, Stage::NoResponse);
  EXPECT_FALSE(r.bodyComplete);
  EXPECT_TRUE(r.body.empty());
}

// Each test starts from a reset fake server, or is skipped when none is configured. http_ is one
// client shared by all of a test's requests, so reuse and concurrency go through the same session.
class HttpFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeGarmin::fromEnv();
    if (!fake_) GTEST_SKIP() << "needs the fake Garmin server (tests/fake_garmin/with_fake.sh)";
    ASSERT_TRUE(fake_->reset());
  }

  std::string url(std::string_view path) const { return fake_->url() + std::string(path); }

  // A failed query of the fake fails the test but still returns an empty list, so callers can
  // compare without a second check; indexing still needs a size check first.
  std::vector<FakeRequest> seen() {
    auto r = fake_->requests();
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::vector<FakeRequest>{});
  }

  FakeStats stats() {
    auto s = fake_->stats();
    EXPECT_TRUE(s.has_value());
    return s.value_or(FakeStats{});
  }

  // Runs req on a thread of its own, bound to stop.
  std::future<HttpResult> start(HttpClient http, HttpRequest req, std::stop_source& stop) {
    return std::async(std::launch::async,
                      [http, req, token = stop.get_token()] { return http(Context(token), req); });
  }

  std::optional<FakeGarmin> fake_;
  HttpClient http_ = newHttpClient();
};

TEST_F(HttpFakeTest, OkBodyIsDeliveredByteForByte) {
  // An empty body, two bytes, 17 bytes that are not text (NUL, 0xff, CRLFCRLF; built with an
  // explicit length because of the NUL), and 300000 bytes, which takes several reads of the 64 KiB
  // buffer. Each is sent plain and chunked.
  const std::string bodies[] = {
      "",
      "[]",
      std::string("\0\x01\xff\xfe\r\n\r\n\x80 not utf-8 \xc3", 17),
      pattern(300000),
  };
  for (bool chunked : {false, true}) {
    for (const std::string& body : bodies) {
      ASSERT_TRUE(fake_->enqueue({.body = body, .chunked = chunked}));
      HttpResult r = http_(Context(), get(url("/x")));
      ASSERT_EQ(r.stage, Stage::Responded);
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(r.bodyComplete) << "chunked=" << chunked << " size=" << body.size();
      EXPECT_EQ(r.body, body);
    }
  }
}

// The client reads at most maxBytes+1 bytes and calls the body complete only when it fits in
// maxBytes. For length 5000 and max 100 the cap is 100 + 1, so it stops at 101 bytes, incomplete.
// A length of 101 is read in full, yet is still one byte over. The 0/0 and 1/0 cases pin a zero
// limit; 32768 and 32769 test either side of a 32 KiB limit.
TEST_F(HttpFakeTest, BodyLimitAllowsExactlyMaxBytesAndReadsOneMore) {
  struct Case {
    int64_t length, maxBytes;
    bool complete;
    size_t read;
  } cases[] = {
      {100, 100, true, 100},
      {99, 100, true, 99},
      {101, 100, false, 101},
      {5000, 100, false, 101},
      {0, 0, true, 0},
      {1, 0, false, 1},
      {32768, 32768, true, 32768},
      {32769, 32768, false, 32769},
  };
  for (bool chunked : {false, true}) {
    for (const Case& c : cases) {
      ASSERT_TRUE(fake_->enqueue({.bodyLength = c.length, .chunked = chunked}));
      HttpResult r = http_(Context(), get(url("/x"), c.maxBytes));
      SCOPED_TRACE(testing::Message()
                   << "length " << c.length << " max " << c.maxBytes << " chunked " << chunked);
      ASSERT_EQ(r.stage, Stage::Responded);
      EXPECT_EQ(r.bodyComplete, c.complete);
      EXPECT_EQ(r.body, pattern(c.read));
    }
  }
}

// The body never ends, so only the cap of 100000 + 1 bytes stops the read; the client then hangs
// up, and the fake must record the request as aborted.
TEST_F(HttpFakeTest, EndlessBodyStopsOneBytePastTheLimit) {
  ASSERT_TRUE(fake_->enqueue({.endless = true}));
  HttpResult r = http_(Context(), get(url("/x"), 100000));
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
  EXPECT_EQ(r.body.size(), 100001u);
  EXPECT_TRUE(eventually([&] { return !seen().empty() && seen()[0].aborted; }));
}

TEST_F(HttpFakeTest, OtherStatusesAreClosedUnread) {
  // Each answer would dribble its body for thirty seconds; the client must
  // hang up as soon as the head is in.
  for (int status : {201, 202, 400, 401, 403, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    // Reset for each status, so seen()[0] is always this status's request.
    ASSERT_TRUE(fake_->reset());
    // 60 bytes at one per 500 ms would take 30 s; fewer than 10 bytes sent (about 5 s worth) shows
    // the client closed right after the head.
    ASSERT_TRUE(fake_->enqueue(
        {.status = status, .body = std::string(60, 'e'), .chunkBytes = 1, .chunkDelayMs = 500}));
    HttpResult r = http_(Context(), get(url("/x")));
    ASSERT_EQ(r.stage, Stage::Responded);
    EXPECT_EQ(r.status, status);
    EXPECT_FALSE(r.bodyComplete);
    EXPECT_TRUE(r.body.empty());
    ASSERT_TRUE(eventually([&] { return !seen().empty() && seen()[0].aborted; }));
    EXPECT_LT(seen()[0].bodySent, 10);
  }
}

TEST_F(HttpFakeTest, NoContentIsAnAnswerWithoutBody) {
  // Only a 200 body is read, so a 204 leaves body empty; bodyComplete is not checked here.
  ASSERT_TRUE(fake_->enqueue({.status = 204}));
  HttpResult r = http_(Context(), get(url("/x")));
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpFakeTest, RedirectsAreTheAnswer) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(fake_->reset());
    // repeat = 2 queues the same answer for both the GET and the POST. Two requests, both to /x
    // and none to /echo/moved, show that neither method followed the Location.
    ASSERT_TRUE(fake_->enqueue(
        {.status = status, .body = "moved", .repeat = 2, .location = url("/echo/moved")}));
    for (std::string method : {"GET", "POST"}) {
      HttpRequest req = get(url("/x"));
      req.method = method;
      HttpResult r = http_(Context(), req);
      ASSERT_EQ(r.stage, Stage::Responded);
      EXPECT_EQ(r.status, status);
    }
    auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/x");
    EXPECT_EQ(requests[1].path, "/x");
  }
}

// Whether this platform's client asks for compressed answers (Wine's WinHTTP
// cannot decompress, so it asks for none and gets the body as is).
bool advertises(const FakeRequest& q, std::string_view encoding) {
  // True only when exactly one Accept-Encoding header was sent and it names the encoding; with no
  // such header it is false.
  auto accepted = q.values("Accept-Encoding");
  return accepted.size() == 1 && accepted[0].find(encoding) != std::string::npos;
}

TEST_F(HttpFakeTest, CompressedBodiesArriveDecompressed) {
  std::string body;
  // JSON objects are repeated until there are at least 200000 bytes, so the decompressed body
  // spans several read buffers.
  for (int i = 0; body.size() < 200000; ++i) body += "{\"activityId\":" + std::to_string(i) + "},";
  for (std::string encoding : {"gzip", "deflate"}) {
    SCOPED_TRACE(encoding);
    ASSERT_TRUE(fake_->reset());
    ASSERT_TRUE(fake_->enqueue({.body = body, .repeat = 2, .encoding = encoding}));
    // maxBytes equals the decompressed size, so the body fits exactly and is complete.
    HttpResult r = http_(Context(), get(url("/x"), static_cast<int64_t>(body.size())));
    ASSERT_EQ(r.stage, Stage::Responded);
    EXPECT_TRUE(r.bodyComplete);
    EXPECT_EQ(r.body, body);

    // The limit counts the bytes after decompression.
    r = http_(Context(), get(url("/x"), static_cast<int64_t>(body.size()) - 1));
    ASSERT_EQ(r.stage, Stage::Responded);
    EXPECT_FALSE(r.bodyComplete);
    // One byte less: the whole body is still read, because it is exactly maxBytes+1, but it is
    // reported incomplete.
    EXPECT_EQ(r.body, body);

    auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    // Both encodings or neither: a client that decompresses asks for gzip and deflate together.
    EXPECT_EQ(advertises(requests[0], "gzip"), advertises(requests[0], "deflate"));
  }
}

TEST_F(HttpFakeTest, DamagedCompressedBodyIsIncomplete) {
  ASSERT_TRUE(fake_->enqueue({.body = "x"}));
  // This first request only checks whether this client asks for gzip; its result is ignored.
  http_(Context(), get(url("/x")));
  if (!advertises(seen().at(0), "gzip")) GTEST_SKIP() << "this client asks for no compression";
  // The answer declares gzip for bytes that are not a gzip stream, so a decompressing client must
  // end the read with an error, not with a short, whole-looking body.
  ASSERT_TRUE(fake_->enqueue({.body = "this is not gzip at all", .rawEncoding = "gzip"}));
  HttpResult r = http_(Context(), get(url("/x")));
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
}

TEST_F(HttpFakeTest, CompressedBodyWithItsTrailerInLaterPacketsIsWhole) {
  const std::string body =
      "[{\"activityId\":9000000001,\"activityName\":\"Morning run\"},"
      "{\"activityId\":9000000002,\"activityName\":\"Evening run\"}]";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    ASSERT_TRUE(fake_->reset());
    // Four bytes at a time: the gzip trailer (CRC and size) comes packets
    // after the last compressed data.
    ASSERT_TRUE(fake_->enqueue({.body = body,
                                .encoding = "gzip-always",
                                .chunked = chunked,
                                .chunkBytes = 4,
                                .chunkDelayMs = 15}));
    HttpResult r = http_(Context(), get(url("/x")));
    ASSERT_EQ(r.stage, Stage::Responded);
    EXPECT_TRUE(r.bodyComplete);
    FakeRequest q = seen().at(0);
    // Whether the body was decompressed depends on whether the client asked for gzip, so the check
    // of the request decides which result to expect.
    if (advertises(q, "gzip")) {
      EXPECT_EQ(r.body, body);
    } else {  // a client that cannot decompress hands over the stream as sent
      // Without decompression the body is the stream as sent: it starts with the gzip magic bytes,
      // and its size equals what the fake reports having sent.
      EXPECT_EQ(r.body.substr(0, 2), "\x1f\x8b");
      EXPECT_EQ(static_cast<int64_t>(r.body.size()), q.bodySent);
    }
  }
}

// WinHTTP ends a body quietly when the connection drops before its
// Content-Length; the client must not take that for the end. The Wine lane
// runs this suite once as WinHTTP is there and once judging answers as a
// decompressing client does on Windows (STRIDEMARK_TEST_ASSUME_DECODING).
TEST_F(HttpFakeTest, BodyShorterThanItsLengthIsNeverWhole) {
  struct Case {
    int64_t length, sent;
  } cases[] = {{100, 50}, {100, 99}, {100, 0}, {40000, 32768}};
  // The Garmin client's own path, pointed at the fake.
  HttpClient toFake = [this](const Context& ctx, HttpRequest req) {
    // Swaps the base URL the API layer prepends for the fake's, keeping the path and query that
    // follow it.
    req.url = fake_->url() + req.url.substr(garminBaseUrl().size());
    return http_(ctx, req);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sent << " of " << c.length);
    ASSERT_TRUE(fake_->enqueue({.bodyLength = c.length, .drop = "body", .dropAfter = c.sent}));
    HttpResult r = http_(Context(), get(url("/x")));
    ASSERT_EQ(r.stage, Stage::Responded);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.bodyComplete);
    // Bytes sent just before the drop may not all reach the client, so only an upper bound is
    // checked.
    EXPECT_LE(r.body.size(), static_cast<size_t>(c.sent));

    ASSERT_TRUE(fake_->enqueue({.bodyLength = c.length, .drop = "body", .dropAfter = c.sent}));
    Result<std::string> body =
        GarminApi{toFake}.request(Context(), "GET", "/x", "Bearer a.b.c", "*/*", 1 << 20);
    // Through the API layer, the same short 200 must become this error text rather than a
    // truncated result.
    EXPECT_EQ(body.err.text(), "Could not read the full Garmin response.");
  }
}

TEST_F(HttpFakeTest, DroppedConnections) {
  ASSERT_TRUE(fake_->enqueue({.drop = "head"}));
  // A fresh client with its own session; a drop before the head leaves no status, so the stage is
  // NoResponse.
  HttpResult r = newHttpClient()(Context(), get(url("/x")));
  EXPECT_EQ(r.stage, Stage::NoResponse);

  // With a Content-Length; a chunked body cut short is in the platform tests.
  ASSERT_TRUE(fake_->enqueue({.bodyLength = 1000, .drop = "body", .dropAfter = 400}));
  // 400 of 1000 declared bytes: the head arrived, so the result is Responded and 200, but the body
  // is short of its length and so is not whole.
  r = newHttpClient()(Context(), get(url("/x")));
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
  EXPECT_LE(r.body.size(), 400u);
}

TEST_F(HttpFakeTest, CancelWhileWaitingForTheHead) {
  ASSERT_TRUE(fake_->enqueue({.body = "late", .headDelayMs = 20000}));
  std::stop_source stop;
  auto result = start(http_, get(url("/x")), stop);
  // Cancel only once the fake has counted the request, so the stop lands while the client waits
  // for the head, not before it sends.
  ASSERT_TRUE(eventually([&] { return stats().requests == 1; }));
  stop.request_stop();
  // Well before the head would come; a client that ignored the cancel would
  // get the 200 after twenty seconds instead.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  HttpResult r = result.get();
  EXPECT_EQ(r.stage, Stage::NoResponse);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpFakeTest, CancelWhileReadingTheBody) {
  // 100 bytes at one per 200 ms take 20 s, so a cancel about a second after the head leaves the
  // body partly read.
  ASSERT_TRUE(fake_->enqueue({.bodyLength = 100, .chunkBytes = 1, .chunkDelayMs = 200}));
  std::stop_source stop;
  auto result = start(http_, get(url("/x")), stop);
  ASSERT_TRUE(eventually([&] { return stats().headsSent == 1; }));
  std::this_thread::sleep_for(1s);  // the head is on the loopback by now
  stop.request_stop();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  HttpResult r = result.get();
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
  EXPECT_LT(r.body.size(), 100u);
}

TEST_F(HttpFakeTest, AlreadyCancelledSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  // The context is stopped before the call, so the client returns before it opens a session or
  // connection, and the fake counts no request.
  HttpResult r = http_(Context(stop.get_token()), get(url("/echo/x")));
  EXPECT_EQ(r.stage, Stage::NoResponse);
  EXPECT_EQ(stats().requests, 0);
}

TEST_F(HttpFakeTest, TimeLimitCoversTheWholeExchange) {
  HttpClient quick = newHttpClientWithLimit(1500ms);

  // A head 10 s late against a 1.5 s limit: the deadline ends the wait for the head, giving
  // NoResponse.
  ASSERT_TRUE(fake_->enqueue({.body = "late", .headDelayMs = 10000}));
  HttpResult r = quick(Context(), get(url("/x")));
  EXPECT_EQ(r.stage, Stage::NoResponse);

  // Every byte arrives well within any per-read timeout, the whole body not
  // within the limit.
  ASSERT_TRUE(fake_->enqueue({.bodyLength = 50, .chunkBytes = 1, .chunkDelayMs = 200}));
  // 50 bytes at 200 ms each need 10 s. The deadline, fixed when the exchange starts, cuts the body
  // after about 1.5 s, so fewer than 50 bytes arrive.
  r = quick(Context(), get(url("/x")));
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
  EXPECT_LT(r.body.size(), 50u);
}

TEST_F(HttpFakeTest, SequentialRequestsShareOneConnection) {
  // GET and POST alternate, and each answer is read to its end. All ten must arrive on one
  // connection, and the fake must have accepted only one.
  for (int i = 0; i < 10; ++i) {
    HttpRequest req = get(url("/echo/" + std::to_string(i)));
    if (i % 2 == 1) req.method = "POST";
    HttpResult r = http_(Context(), req);
    ASSERT_EQ(r.stage, Stage::Responded);
    ASSERT_TRUE(r.bodyComplete);
  }
  auto requests = seen();
  ASSERT_EQ(requests.size(), 10u);
  for (const FakeRequest& q : requests) EXPECT_EQ(q.conn, requests[0].conn) << q.path;
  EXPECT_EQ(stats().garminConnections, 1);
}

TEST_F(HttpFakeTest, ConcurrentRequests) {
  // 8 threads times 5 requests gives 40, each held 100 ms by the fake. A peak of at least 2 in
  // flight shows the requests overlapped instead of queuing behind one lock.
  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::future<int>> done;
  for (int t = 0; t < kThreads; ++t) {
    done.push_back(std::async(std::launch::async, [this, t] {
      int good = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string path = "/echo/" + std::to_string(t) + "-" + std::to_string(i);
        HttpResult r = http_(Context(), get(url(path + "?delay=100")));
        // A request counts as good only when stage, status and completeness match and the echoed
        // body equals its own path.
        good += r.stage == Stage::Responded && r.status == 200 && r.bodyComplete && r.body == path;
      }
      return good;
    }));
  }
  for (auto& d : done) EXPECT_EQ(d.get(), kEach);
  FakeStats s = stats();
  EXPECT_EQ(s.requests, kThreads * kEach);
  EXPECT_GE(s.maxInFlight, 2);
}

TEST_F(HttpFakeTest, ChunkedBodyCutShortIsIncomplete) {
  // Wine's WinHTTP (8 and 10) ends a chunked body quietly when the connection drops,
  // and nothing it reports tells the two apart.
  if (test::underWine()) GTEST_SKIP() << "Wine's WinHTTP cannot report a cut chunked body";
  ASSERT_TRUE(
      fake_->enqueue({.bodyLength = 1000, .chunked = true, .drop = "body", .dropAfter = 400}));
  // A chunked body has no Content-Length, so bodyIsWhole accepts any length; only the library's
  // own chunk parsing can report this cut.
  HttpResult r = http_(Context(), get(url("/x"), 10000));
  ASSERT_EQ(r.stage, Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
}

// Every way a request ends gives back what it held: after a warm-up (pools,
// the library's own first-use state) the count of open handles or
// descriptors stays where it was.
TEST_F(HttpFakeTest, RequestsLeaveNoHandlesBehind) {
  // One round ends requests in every way: a full 200, a 404 closed unread, a drop before the head,
  // a cancel in the middle of a body, and four requests at once.
  auto mixedRound = [this] {
    http_(Context(), get(url("/echo/ok")));
    ASSERT_TRUE(fake_->enqueue({.status = 404, .body = "gone"}));
    http_(Context(), get(url("/missing")));
    ASSERT_TRUE(fake_->enqueue({.drop = "head"}));
    http_(Context(), get(url("/dropped")));
    ASSERT_TRUE(fake_->enqueue({.bodyLength = 200000, .chunkBytes = 1000, .chunkDelayMs = 1}));
    std::stop_source stop;
    // A limit of 1000000 bytes, so the 200000-byte body, sent in 1000-byte chunks, is still being
    // read when the stop comes about 20 ms later.
    auto slow = start(http_, get(url("/slow"), 1000000), stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    slow.get();
    std::vector<std::future<HttpResult>> together;
    std::stop_source never;
    for (int i = 0; i < 4; ++i)
      together.push_back(start(http_, get(url("/echo/c?delay=20")), never));
    for (auto& f : together) f.get();
  };
  // Three warm-up rounds come first, so pools and first-use state are in place before the count is
  // taken.
  for (int i = 0; i < 3; ++i) mixedRound();
  const long before = test::openHandles();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 40; ++i) mixedRound();
  // Forty rounds may leave at most two extra handles; a leak of one per round would show as 40 or
  // more.
  EXPECT_LE(test::openHandles(), before + 2) << "before: " << before;
}

TEST_F(HttpFakeTest, SendsExactlyItsTwoHeaders) {
  // Headers the client or its library may add on its own; any other name, such as Cookie, fails
  // the check.
  const std::set<std::string> allowed = {"host",       "authorization",   "accept",
                                         "user-agent", "accept-encoding", "content-length",
                                         "connection"};
  for (std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(fake_->reset());
    // The authorization value holds '+', '/' and '=', which must arrive unchanged.
    HttpRequest req{method, url("/x"), "ApiKey k3y+/=", "*/*", 100};
    // The first answer sets a cookie; nothing may send it back.
    ASSERT_TRUE(fake_->enqueue({.body = "a", .setCookie = "session=abc; Path=/"}));
    ASSERT_TRUE(fake_->enqueue({.body = "b"}));
    // Answers are taken in queue order, so "a" then "b" also shows the requests went out one after
    // the other.
    EXPECT_EQ(http_(Context(), req).body, "a");
    EXPECT_EQ(http_(Context(), req).body, "b");
    auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    for (const FakeRequest& q : requests) {
      EXPECT_EQ(q.method, method);
      EXPECT_EQ(q.values("Authorization"), std::vector<std::string>{"ApiKey k3y+/="});
      EXPECT_EQ(q.values("Accept"), std::vector<std::string>{"*/*"});
      // One text with the version the server announces.
      EXPECT_EQ(q.values("User-Agent"),
                std::vector<std::string>{"Stridemark/" + std::string(kVersion)});
      EXPECT_TRUE(q.values("Cookie").empty());
      EXPECT_TRUE(q.values("Content-Type").empty());
      EXPECT_TRUE(q.values("Transfer-Encoding").empty());
      if (method == "POST") {
        // A POST without a body still declares a Content-Length of 0 rather than chunked encoding.
        EXPECT_EQ(q.values("Content-Length"), std::vector<std::string>{"0"});
      }
      for (const auto& [name, value] : q.headers) {
        std::string lower = name;
        // Names are lower-cased before the lookup, since header names are case-insensitive and the
        // allowed set is lower case.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(allowed.count(lower)) << name << ": " << value;
      }
    }
  }
}

TEST_F(HttpFakeTest, PathAndQueryAreSentAsGiven) {
  // Percent escapes, '+' and the unreserved marks ~._- must reach the server byte for byte,
  // neither escaped again nor decoded.
  const std::string path =
      "/activitylist-service/activities/search/activities?activityType=trail+running%26%2B%C3%A9"
      "&endDate=2024-12-31&excludeChildren=false&limit=11&start=0&startDate=2024-01-01~._-";
  HttpResult r = http_(Context(), get(url(path)));
  ASSERT_EQ(r.stage, Stage::Responded);
  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, path);
}

TEST_F(HttpFakeTest, HeaderValuesThatWouldSplitAreNotSent) {
  HttpRequest req = get(url("/echo/x"));
  req.authorization = "Bearer a.b.c\r\nX-Evil: 1";
  // A CR or LF fails isHeaderValue after the URL checks pass. The result keeps the default
  // NoResponse, not Unprepared, and the fake counts no request.
  EXPECT_EQ(http_(Context(), req).stage, Stage::NoResponse);
  req = get(url("/echo/x"));
  req.accept = "application/json\n";
  EXPECT_EQ(http_(Context(), req).stage, Stage::NoResponse);
  EXPECT_EQ(stats().requests, 0);
}

TEST_F(HttpFakeTest, UntrustedCertificateIsRefused) {
  if (fake_->tlsUrl().empty())
    GTEST_SKIP() << "with_fake.sh found no openssl to make a certificate";
  // The TLS endpoint's certificate is not one the platform trusts, so the handshake fails before
  // any request reaches the fake.
  HttpResult r = http_(Context(), get(fake_->tlsUrl() + "/echo/x"));
  EXPECT_EQ(r.stage, Stage::NoResponse);
  EXPECT_EQ(stats().requests, 0);
}

// The fake's simulated account, which the Garmin client tests page through.
TEST_F(HttpFakeTest, FakeAccountAnswersTokenAndSearch) {
  // 25 activities, two a day; the key "k" trades for the token "t.o.k".
  ASSERT_TRUE(fake_->setAccount({.activities = 25, .key = "k", .token = "t.o.k", .perDay = 2}));
  const std::string tokenUrl = url("/personalapitoken-service/personal-api/personal-api-key/token");
  HttpResult r = http_(Context(), HttpRequest{"POST", tokenUrl, "ApiKey k", "*/*", 32768});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "t.o.k");
  // Any other key is refused with 401.
  r = http_(Context(), HttpRequest{"POST", tokenUrl, "ApiKey other", "*/*", 32768});
  EXPECT_EQ(r.status, 401);

  auto search = [&](std::string query) {
    HttpResult r = http_(Context(), HttpRequest{"GET",
                                                url("/activitylist-service/activities/search/"
                                                    "activities?" +
                                                    query),
                                                "Bearer t.o.k", "application/json", 8 << 20});
    std::vector<std::string> ids;
    json::Value doc;
    // The list of ids stays empty unless the body is complete and parses as a JSON array.
    EXPECT_TRUE(r.bodyComplete && json::parse(r.body, doc) && doc.isArray()) << r.status;
    for (const json::Value& a : doc.items()) ids.emplace_back(a.find("activityId")->text());
    return ids;
  };
  // Newest first: activity i has id 9000000000 + 25 - i, two a day back from lastDate.
  EXPECT_EQ(search("endDate=2024-12-31&excludeChildren=true&limit=3&start=20&startDate=2024-01-01"),
            (std::vector<std::string>{"9000000005", "9000000004", "9000000003"}));
  EXPECT_EQ(
      search("endDate=2024-12-31&excludeChildren=true&limit=10&start=23&startDate=2024-01-01"),
      (std::vector<std::string>{"9000000002", "9000000001"}));
  // A range of one day holds two activities, since the fake places two a day.
  EXPECT_EQ(search("endDate=2024-12-30&excludeChildren=true&limit=10&start=0&startDate=2024-12-30"),
            (std::vector<std::string>{"9000000023", "9000000022"}));
  EXPECT_EQ(search("activityType=running&endDate=2024-12-31&excludeChildren=false&limit=10&start=0"
                   "&startDate=2024-01-01"),
            (std::vector<std::string>{"9000000024", "9000000018", "9000000012", "9000000006"}));
  // A range that holds no activity gives an empty array, not an error.
  EXPECT_EQ(search("endDate=2023-12-31&excludeChildren=true&limit=10&start=0&startDate=2023-01-01"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace stridemark
