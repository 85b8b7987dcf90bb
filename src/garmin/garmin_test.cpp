/*
 * Tests GarminApi over FakeHttp from the test support, which queues answers with push and exposes
 * the requests sent through last and calls. The request tests go through every stage and status
 * mapping, the body limit at maxBytes and maxBytes + 1, arguments passed on unchanged, and methods
 * refused before sending. The token tests cover the key header, shape checking and the 32 KiB
 * limit. The search query is checked for key order and escaping, and page for the request it sends
 * and how it judges Garmin's answer.
 */
#include "garmin/garmin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>
#include <string>

#include "core/test_hooks.h"
#include "support/fake_http.h"

namespace stridemark {
namespace {

using fake::answer;
using fake::FakeHttp;
using Stage = HttpResult::Stage;

// Expected sentences are copied as text, so any change to garmin.cpp's wording must be made here
// too.
const char kPrepare[] = "Could not prepare the Garmin request.";
const char kUnreachable[] = "Could not reach Garmin. Check your connection and try again.";
const char kUnread[] = "Could not read the full Garmin response.";
const char kNoToken[] = "Garmin did not return an access token.";
const char kBadToken[] = "Garmin returned an unexpected token response.";
const char kBadList[] = "Garmin returned an unexpected activity list.";
// Repeated literally because garmin.cpp keeps its own copies in an anonymous namespace.
const char kTokenPath[] = "/personalapitoken-service/personal-api/personal-api-key/token";
const char kSearchPath[] = "/activitylist-service/activities/search/activities?";

// Each test gets a fresh fake, an api over it and a default, uncancelled context.
class GarminTest : public ::testing::Test {
 protected:
  FakeHttp http;
  // Built from http.client(), so http must stay declared before api, since members are initialised
  // in declaration order.
  GarminApi api{http.client()};
  Context ctx;
};

// --- request ---------------------------------------------------------------

struct StatusCase {
  const char* name;
  HttpResult result;
  const char* method;
  int64_t maxBytes;
  const char* wantBody;  // nullptr when the request fails
  const char* wantErr;
};

// A 200 whose body the client reports as not fully received.
HttpResult incomplete(std::string body) {
  HttpResult r = answer(200, std::move(body));
  r.bodyComplete = false;
  return r;
}

TEST_F(GarminTest, RequestMapsEveryOutcome) {
  const StatusCase cases[] = {
      {"unprepared", fake::stage(Stage::Unprepared), "GET", 10, nullptr, kPrepare},
      {"no response", fake::stage(Stage::NoResponse), "GET", 10, nullptr, kUnreachable},
      {"200", answer(200, "abc"), "GET", 10, "abc", nullptr},
      {"200 empty", answer(200, ""), "GET", 10, "", nullptr},
      {"200 exactly maxBytes", answer(200, "abcd"), "GET", 4, "abcd", nullptr},
      // What a platform client hands over when the body runs past the limit:
      // maxBytes+1 bytes. Refused whether or not it calls the body complete.
      {"200 maxBytes+1 complete", answer(200, "abcde"), "GET", 4, nullptr, kUnread},
      {"200 maxBytes+1 cut off", incomplete("abcde"), "GET", 4, nullptr, kUnread},
      {"200 broken off", incomplete("ab"), "GET", 10, nullptr, kUnread},
      {"200 broken off empty", incomplete(""), "POST", 10, nullptr, kUnread},
      {"204 GET", answer(204), "GET", 10, "[]", nullptr},
      {"204 POST", answer(204), "POST", 10, nullptr, kNoToken},
      {"204 lower-case get", answer(204), "get", 10, nullptr, kNoToken},
      {"401", answer(401), "GET", 10, nullptr,
       "Garmin rejected the credential. Use connect_garmin to save a current Personal API key."},
      {"403", answer(403), "POST", 10, nullptr,
       "Garmin denied access (HTTP 403). Check this account's Personal API permissions in "
       "Garmin Connect."},
      {"429", answer(429), "GET", 10, nullptr,
       "Garmin's request limit was reached. Try again later."},
      {"201", answer(201), "POST", 10, nullptr, "Garmin returned HTTP 201."},
      {"202", answer(202), "GET", 10, nullptr, "Garmin returned HTTP 202."},
      {"301", answer(301), "GET", 10, nullptr, "Garmin returned HTTP 301."},
      {"302", answer(302), "GET", 10, nullptr, "Garmin returned HTTP 302."},
      {"303", answer(303), "GET", 10, nullptr, "Garmin returned HTTP 303."},
      {"307", answer(307), "GET", 10, nullptr, "Garmin returned HTTP 307."},
      {"308", answer(308), "GET", 10, nullptr, "Garmin returned HTTP 308."},
      {"404", answer(404), "GET", 10, nullptr, "Garmin returned HTTP 404."},
      {"500", answer(500), "GET", 10, nullptr, "Garmin returned HTTP 500."},
      {"503", answer(503), "POST", 10, nullptr, "Garmin returned HTTP 503."},
  };
  // Each case pushes exactly one answer and makes exactly one request, so the count checked after
  // the loop also shows that nothing was retried.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    http.push(c.result);
    Result<std::string> got = api.request(ctx, c.method, "/p", "a", "b", c.maxBytes);
    if (c.wantBody != nullptr) {
      EXPECT_FALSE(got.err) << got.err.text();
      EXPECT_EQ(got.value, c.wantBody);
    } else {
      EXPECT_EQ(got.err.text(), c.wantErr);
    }
  }
  EXPECT_EQ(http.calls().size(), std::size(cases));
}

// The fixed errors are compared with == against the shared values, not by text, including on a
// second identical call.
TEST_F(GarminTest, RejectionsAreTheFixedValues) {
  http.push(answer(401));
  http.push(answer(401));
  http.push(answer(403));
  Error first = api.request(ctx, "GET", "/p", "a", "b", 10).err;
  Error second = api.request(ctx, "GET", "/p", "a", "b", 10).err;
  EXPECT_TRUE(first == errCredentialRejected);
  EXPECT_TRUE(second == errCredentialRejected);
  EXPECT_TRUE(api.request(ctx, "GET", "/p", "a", "b", 10).err == errAccessDenied);
}

// The context is already cancelled, yet the fake still answers; the test checks only that the
// cancellation reaches the client, with every argument passed through as given.
TEST_F(GarminTest, RequestSendsItsArgumentsUnchanged) {
  http.push(answer(200, "x"));
  std::stop_source stop;
  stop.request_stop();
  // The path is appended as it is: nothing escaped or normalised.
  ASSERT_FALSE(api.request(Context(stop.get_token()), "POST", "/a b/../c?q=%zz&r=é", "ApiKey  k ",
                           "text/*", 1234)
                   .err);
  ASSERT_EQ(http.calls().size(), 1u);
  const HttpRequest& req = http.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, garminBaseUrl() + "/a b/../c?q=%zz&r=é");
  EXPECT_EQ(req.authorization, "ApiKey  k ");
  EXPECT_EQ(req.accept, "text/*");
  EXPECT_EQ(req.maxBytes, 1234);
  EXPECT_TRUE(http.calls()[0].cancelled) << "the caller's context must reach the client";
}

TEST_F(GarminTest, RequestThatCannotBeBuiltSendsNothing) {
  // Each of these fails isHttpToken: empty, a space, CR LF, a colon, parentheses, a non-ASCII
  // byte.
  for (const char* method : {"", "GE T", "GET\r\n", "G:ET", "(GET)", "G\xC3\x89T"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(api.request(ctx, method, "/p", "a", "b", 10).err.text(), kPrepare);
  }
  // None of the refused methods may reach the client.
  EXPECT_TRUE(http.calls().empty());
  // A default GarminApi has no client, so request fails at preparation.
  GarminApi none;
  EXPECT_EQ(none.request(ctx, "GET", "/p", "a", "b", 10).err.text(), kPrepare);
}

// --- token -----------------------------------------------------------------

TEST_F(GarminTest, TokenSendsTheKeyAsGiven) {
  http.push(answer(200, "a.b.c"));
  // The key is not trimmed: with the "ApiKey " prefix, " my key " becomes "ApiKey  my key ".
  Result<std::string> tok = api.token(ctx, " my key ");
  ASSERT_FALSE(tok.err) << tok.err.text();
  EXPECT_EQ(tok.value, "a.b.c");
  const HttpRequest& req = http.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, garminBaseUrl() + kTokenPath);
  EXPECT_EQ(req.authorization, "ApiKey  my key ");
  EXPECT_EQ(req.accept, "*/*");
  EXPECT_EQ(req.maxBytes, 32768);
}

// Trimming takes Unicode spaces such as no-break, ideographic, line separator and NEL from the
// ends. VT and FF inside are kept, since checkToken refuses only space, tab, CR and LF, and a
// zero-width space is neither trimmed nor refused.
TEST_F(GarminTest, TokenShapes) {
  struct Case {
    const char* body;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"a.b.c", "a.b.c"},
      {"eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl\n", "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl"},
      {"  a.b.c  ", "a.b.c"},
      {"\r\n\t\v\fa.b.c\f\v", "a.b.c"},
      {"\xC2\xA0\xE3\x80\x80"
       "a.b.c\xE2\x80\xA8\xC2\x85",
       "a.b.c"},
      {"a\vb.c\fd.e", "a\vb.c\fd.e"},  // VT and FF inside are allowed
      {"a.\xC3\xA9.\x01", "a.\xC3\xA9.\x01"},
      {"", nullptr},
      {" \n\t ", nullptr},
      {"a.b", nullptr},
      {"a.b.c.d", nullptr},
      {".a.b", nullptr},
      {"a.b.", nullptr},
      {"a..b", nullptr},
      {"..", nullptr},
      {"a b.c.d", nullptr},
      {"a\tb.c.d", nullptr},
      {"a\rb.c.d", nullptr},
      {"a\nb.c.d", nullptr},
      {"a<b.c.d", nullptr},
      {"a.b>.c", nullptr},
      {"\"a.b.c\"", nullptr},
      {"{\"token\":\"a.b.c\"}", nullptr},
      {"<html>x.y.z</html>", nullptr},
      {"\xE2\x80\x8B"
       "a.b.c",
       "\xE2\x80\x8B"
       "a.b.c"},  // U+200B is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.body)));
    http.push(answer(200, c.body));
    Result<std::string> got = api.token(ctx, "k");
    if (c.want != nullptr) {
      EXPECT_FALSE(got.err) << got.err.text();
      EXPECT_EQ(got.value, c.want);
    } else {
      EXPECT_EQ(got.err.text(), kBadToken);
    }
  }
}

TEST_F(GarminTest, TokenBodyLimit) {
  // "a.b." plus 32764 'c' bytes is exactly 32768 bytes, the token limit, so it passes; one more
  // byte is refused as unread.
  std::string largest = "a.b." + std::string(32768 - 4, 'c');
  http.push(answer(200, largest));
  http.push(answer(200, largest + "c"));
  // Over the limit, the size check in request answers before checkToken sees the body, so the
  // error is the unread one, not the bad-token one.
  http.push(answer(200, std::string(32769, '<')));  // refused before it is looked at
  EXPECT_EQ(api.token(ctx, "k").value, largest);
  EXPECT_EQ(api.token(ctx, "k").err.text(), kUnread);
  EXPECT_EQ(api.token(ctx, "k").err.text(), kUnread);
}

// Request failures come back from token unchanged; a 204 to the token POST is the missing-token
// error, not an empty list.
TEST_F(GarminTest, TokenPassesRequestErrorsOn) {
  http.push(answer(401));
  http.push(answer(204));
  http.push(fake::stage(Stage::NoResponse));
  EXPECT_TRUE(api.token(ctx, "k").err == errCredentialRejected);
  EXPECT_EQ(api.token(ctx, "k").err.text(), kNoToken);
  EXPECT_EQ(api.token(ctx, "k").err.text(), kUnreachable);
}

// --- page ------------------------------------------------------------------

TEST(SearchQuery, SortsKeysAndEscapesValues) {
  // Start and limit are written as decimal, negatives included; unreserved bytes pass, space
  // becomes '+', and everything else is percent-encoded in upper-case hex.
  struct Case {
    int64_t start, limit;
    const char *from, *to, *sport, *want;
  } cases[] = {
      {0, 11, "2024-01-01", "2024-01-31", "",
       "endDate=2024-01-31&excludeChildren=true&limit=11&start=0&startDate=2024-01-01"},
      {0, 11, "S", "E", "trail running",
       "activityType=trail+running&endDate=E&excludeChildren=false&limit=11&start=0&startDate=S"},
      {250, 100, "S", "E", "running",
       "activityType=running&endDate=E&excludeChildren=false&limit=100&start=250&startDate=S"},
      {-5, -1, "S", "E", "", "endDate=E&excludeChildren=true&limit=-1&start=-5&startDate=S"},
      {1, 2, "S", "E", "a&b=c+d",
       "activityType=a%26b%3Dc%2Bd&endDate=E&excludeChildren=false&"
       "limit=2&start=1&startDate=S"},
      {1, 2, "S", "E", "\xC3\xA9",
       "activityType=%C3%A9&endDate=E&excludeChildren=false&"
       "limit=2&start=1&startDate=S"},
      {1, 2, "S", "E", "AZaz09-._~",
       "activityType=AZaz09-._~&endDate=E&excludeChildren=false&limit=2&start=1&startDate=S"},
      {1, 2, "S", "E", "/?#%\t\xFF*'!",
       "activityType=%2F%3F%23%25%09%FF%2A%27%21&endDate=E&excludeChildren=false&limit=2&"
       "start=1&startDate=S"},
      {0, 1, "a b", "c/d", "", "endDate=c%2Fd&excludeChildren=true&limit=1&start=0&startDate=a+b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(searchQuery(c.start, c.limit, c.from, c.to, c.sport), c.want);
  }
}

// page must send a GET with a Bearer header, the search path followed by searchQuery's text, and
// the 8 MiB limit.
TEST_F(GarminTest, PageSendsTheSearch) {
  http.push(answer(200, R"([{"activityId":7,"activityName":"Run"}])"));
  Result<std::vector<GarminActivity>> got =
      api.page(ctx, "t.o.k", 20, 11, "2024-01-01", "2024-01-31", "running");
  ASSERT_FALSE(got.err) << got.err.text();
  ASSERT_EQ(got.value.size(), 1u);
  EXPECT_EQ(got.value[0].id, "7");
  EXPECT_EQ(got.value[0].name, "Run");
  const HttpRequest& req = http.last();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.url, garminBaseUrl() + kSearchPath +
                         searchQuery(20, 11, "2024-01-01", "2024-01-31", "running"));
  EXPECT_EQ(req.authorization, "Bearer t.o.k");
  EXPECT_EQ(req.accept, "application/json");
  EXPECT_EQ(req.maxBytes, 8388608);
}

// Cases cover the limit (three records pass under limit 3, four fail), 204 as an empty page, and
// the body limit. "[" plus 8388606 spaces plus "]" is exactly 8388608 bytes and decodes to
// nothing; one more space is refused as unread.
TEST_F(GarminTest, PageChecksTheAnswer) {
  struct Case {
    HttpResult result;
    int64_t limit;
    int wantRecords;  // -1: fails with wantErr
    const char* wantErr;
  } cases[] = {
      {answer(200, "[]"), 3, 0, nullptr},
      {answer(204), 3, 0, nullptr},
      {answer(200, "[{},{},{}]"), 3, 3, nullptr},
      {answer(200, "[{},{},{},{}]"), 3, -1, kBadList},
      {answer(200, "[null]"), 0, -1, kBadList},
      {answer(200, "null"), 3, -1, kBadList},
      {answer(200, "{}"), 3, -1, kBadList},
      {answer(200, "3"), 3, -1, kBadList},
      {answer(200, ""), 3, -1, kBadList},
      {answer(200, "[] x"), 3, -1, kBadList},
      {answer(200, R"([{"distance":"12.5"}])"), 3, -1, kBadList},
      {answer(200, "[" + std::string(8388608 - 2, ' ') + "]"), 3, 0, nullptr},
      {answer(200, "[" + std::string(8388608 - 1, ' ') + "]"), 3, -1, kUnread},
      {answer(500), 3, -1, "Garmin returned HTTP 500."},
      {fake::stage(Stage::NoResponse), 3, -1, kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.body.substr(0, 40));
    http.push(c.result);
    // The sport is empty, so the query asks to exclude children; only the answer matters here.
    Result<std::vector<GarminActivity>> got = api.page(ctx, "t.o.k", 0, c.limit, "S", "E", "");
    if (c.wantRecords >= 0) {
      EXPECT_FALSE(got.err) << got.err.text();
      EXPECT_EQ(got.value.size(), static_cast<size_t>(c.wantRecords));
    } else {
      EXPECT_EQ(got.err.text(), c.wantErr);
    }
  }
}

// The fixed 401 and 403 errors pass through page unchanged, still equal to the shared values.
TEST_F(GarminTest, PagePassesTheFixedErrorsOn) {
  http.push(answer(401));
  http.push(answer(403));
  EXPECT_TRUE(api.page(ctx, "t", 0, 1, "S", "E", "").err == errCredentialRejected);
  EXPECT_TRUE(api.page(ctx, "t", 0, 1, "S", "E", "").err == errAccessDenied);
}

}  // namespace
}  // namespace stridemark
