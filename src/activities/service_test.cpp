/*
 * Tests ActivityService's sessionToken, list and summary against a fake HTTP client whose answers
 * each test sets through fixture fields. The fake treats a POST as the key-for-token exchange and
 * any other request as an activity search. It reads each search's start and limit back from the
 * URL, so tests can assert the exact sequence of pages asked for. The key reader is a lambda that
 * counts its calls, which lets the tables show that input checks run before the key store and the
 * store before any request. The summary tests also pin deduplication by identifier, the record
 * cap, and that a failure returns empty totals.
 */
#include "activities/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/test_hooks.h"
#include "support/fake_http.h"

namespace stridemark {
namespace {

using fake::answer;
using Span = std::pair<int64_t, int64_t>;  // start and limit of one search

// Expected error texts, compared with err.text(), so the service has to produce them word for
// word.
const char kNoKey[] =
    "No key is saved. Use connect_garmin and paste your key in the private desktop window.";
// States the accepted ranges that ListChecksRunInOrder probes at both edges.
const char kBounds[] = "Use a nonnegative offset up to 10000000 and a limit from 1 to 50.";
const char kForm[] = "Use calendar dates in YYYY-MM-DD format.";
const char kTooLarge[] = "This range is too large. Ask for a shorter date range.";
const char kRepeated[] = "Garmin repeated a page. Could not verify the total.";
const char kNoId[] =
    "Garmin returned an activity without its identifier. Could not verify the total.";

// One activity object with a fixed start time and running type. Passing std::nullopt leaves
// distance or duration out of the JSON entirely, which summary counts as missing. std::to_string
// writes doubles with six decimals, so 1.5 becomes 1.500000, still a valid JSON number.
std::string activityJson(int64_t id, std::optional<double> distance = 1,
                         std::optional<double> duration = 2) {
  std::string s = "{\"activityId\":" + std::to_string(id) + ",\"activityName\":\"A" +
                  std::to_string(id) + "\",\"startTimeLocal\":\"2024-01-01 00:00:00\"," +
                  "\"activityType\":{\"typeId\":1,\"typeKey\":\"running\"}";
  if (distance) s += ",\"distance\":" + std::to_string(*distance);
  if (duration) s += ",\"duration\":" + std::to_string(*duration);
  return s + "}";
}

std::string arrayJson(const std::vector<std::string>& items) {
  std::string s = "[";
  // s starts as "[" (size 1), so a comma goes before every item but the first: {"a","b"} gives
  // [a,b], and no items give [].
  for (const std::string& item : items) s += (s.size() > 1 ? "," : "") + item;
  return s + "]";
}

// A substitute Garmin behind the fake client. The token exchange answers with
// `tokenAnswer`; a search answers with what `search` gives for its start and
// limit (by default a slice of `activities`, never longer than `cap`).
class ServiceTest : public ::testing::Test {
 protected:
  // Runs reset so the fake's responder is installed before any test body runs.
  ServiceTest() { reset(); }

  // A fresh client with no calls recorded, answering as described above.
  void reset() {
    // Replacing the fake drops all recorded calls, and svc.api is rebuilt on the new fake's client
    // so its requests reach the fresh responder.
    http = fake::FakeHttp();
    svc.api = GarminApi{http.client()};
    // The responder captures this and reads tokenAnswer and search on each request, so a test may
    // change them after reset and the next call sees the change.
    http.respond([this](const HttpRequest& req) {
      if (req.method == "POST") return tokenAnswer;
      int64_t start = std::stoll(fake::queryValue(req.url, "start"));
      int64_t limit = std::stoll(fake::queryValue(req.url, "limit"));
      return search(start, limit);
    });
  }

  HttpResult slice(int64_t start, int64_t limit) const {
    std::vector<std::string> items;
    // Page length is the smaller of limit and cap, cut at the end of activities. With 250 held,
    // start 200 and limit 100, end = min(300, 250) = 250, giving 50 items; a start past the end
    // gives an empty array.
    const int64_t end = std::min(start + std::min(limit, cap), std::ssize(activities));
    // A negative start is read from index 0, so no element before the vector is touched.
    for (int64_t i = std::max<int64_t>(start, 0); i < end; ++i) items.push_back(activities[i]);
    return answer(200, arrayJson(items));
  }

  // Garmin holds n small activities, numbered from 1000.
  void haveActivities(int64_t n) {
    activities.clear();
    // Each gets distance 1 and duration 2, so n activities sum to n and 2n. The names A1000, A1001
    // and so on let list tests check order against the offset.
    for (int64_t i = 1000; i < 1000 + n; ++i) {
      std::string id = std::to_string(i);
      activities.push_back("{\"activityId\":" + id + ",\"activityName\":\"A" + id +
                           "\",\"distance\":1,\"duration\":2}");
    }
  }

  // The start and limit of every search, in order.
  std::vector<Span> searches() const {
    std::vector<Span> out;
    // Skipping the token POST leaves only searches, listed in request order.
    for (const auto& call : http.calls()) {
      if (call.req.method != "GET") continue;
      out.emplace_back(std::stoll(fake::queryValue(call.req.url, "start")),
                       std::stoll(fake::queryValue(call.req.url, "limit")));
    }
    return out;
  }

  fake::FakeHttp http;
  std::vector<std::string> activities;
  // The default cap never shortens a page; tests lower it to make the fake return short pages.
  int64_t cap = std::numeric_limits<int64_t>::max();
  // Tests replace this when they need scripted pages; by default it serves slices of activities.
  std::function<HttpResult(int64_t, int64_t)> search = [this](int64_t s, int64_t l) {
    return slice(s, l);
  };
  // The exchange body becomes the session token, which the search then sends as "Bearer t.o.k".
  HttpResult tokenAnswer = answer(200, "t.o.k");
  // What the key reader returns: it may hold an Error, and an empty string is the no-key case.
  Result<std::string> savedKey = std::string("the key");
  int readKeyCalls = 0;
  // Members initialize in declaration order, so http exists before svc takes its client. The key
  // reader ignores its Context and only counts reads.
  ActivityService svc{GarminApi{http.client()}, [this](const Context&) {
                        ++readKeyCalls;
                        return savedKey;
                      }};
  Context ctx;
};

// The default range is January 2024 with no sport filter.
ListInput listOf(int64_t offset, int64_t limit, DateRange d = {"2024-01-01", "2024-01-31", ""}) {
  return ListInput{std::move(d), offset, limit};
}

// --- sessionToken -----------------------------------------------------------

TEST_F(ServiceTest, SessionTokenExchangesTheKeyAsRead) {
  // Surrounding spaces are kept: the header is "ApiKey " plus the key as read, hence the double
  // space.
  savedKey = std::string(" key with spaces ");
  std::stop_source stop;
  // Stopping before the call makes the fake record the exchange as cancelled.
  stop.request_stop();
  Result<std::string> tok = svc.sessionToken(Context(stop.get_token()));
  EXPECT_EQ(tok.value, "t.o.k");
  ASSERT_EQ(http.calls().size(), 1u);
  EXPECT_EQ(http.last().authorization, "ApiKey  key with spaces ");
  EXPECT_TRUE(http.calls()[0].cancelled) << "the caller's context must reach the exchange";
}

TEST_F(ServiceTest, SessionTokenFailures) {
  const Error storeErr = Error::make("Could not open the operating system credential store.");
  savedKey = storeErr;
  // A store error comes back as the same Error, not rewrapped.
  EXPECT_TRUE(svc.sessionToken(ctx).err == storeErr);
  savedKey = std::string();
  EXPECT_EQ(svc.sessionToken(ctx).err.text(), kNoKey);
  EXPECT_TRUE(http.calls().empty()) << "no key, no request";

  savedKey = std::string("k");
  // A 401 from the exchange maps to the shared errCredentialRejected value, while a 200 whose body
  // is not a token gets its own text.
  tokenAnswer = answer(401);
  EXPECT_TRUE(svc.sessionToken(ctx).err == errCredentialRejected);
  tokenAnswer = answer(200, "<html>");
  EXPECT_EQ(svc.sessionToken(ctx).err.text(), "Garmin returned an unexpected token response.");
}

// --- list -------------------------------------------------------------------

TEST_F(ServiceTest, ListChecksRunInOrder) {
  // The int64_t extremes must be rejected like any other out-of-range value. A limit of 0 is
  // absent from the table because it selects the default.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    ListInput in;
    bool keySaved;
    const char* want;  // "" for success
  } cases[] = {
      {"offset at the bound", listOf(10000000, 50), true, ""},
      {"offset past the bound", listOf(10000001, 1), true, kBounds},
      {"negative offset", listOf(-1, 1), true, kBounds},
      {"lowest offset", listOf(kMin, 1), true, kBounds},
      {"limit 1", listOf(0, 1), true, ""},
      {"limit 51", listOf(0, 51), true, kBounds},
      {"negative limit", listOf(0, -1), true, kBounds},
      {"lowest limit", listOf(0, kMin), true, kBounds},
      {"highest limit", listOf(0, kMax), true, kBounds},
      {"bad date before bad limit", listOf(0, 51, {"2024-02-30", "2024-03-01", ""}), true, kForm},
      {"bad date before the store", listOf(0, 10, {"2024-01-01", "x", ""}), false, kForm},
      {"bad bounds before the store", listOf(-5, 10), false, kBounds},
      {"then the store", listOf(0, 10), false, kNoKey},
  };
  // The table proves the order of checks: date format before bounds, bounds before the key store,
  // and the store before any request. For example, offset -5 with no key gives kBounds and zero
  // key reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    readKeyCalls = 0;
    savedKey = std::string(c.keySaved ? "k" : "");
    Result<ListResult> got = svc.list(ctx, c.in);
    EXPECT_EQ(got.err.text(), c.want);
    // Only a success or the no-key failure reads the store. The no-key case still sends nothing,
    // so requests happen exactly on success.
    bool reachedStore = *c.want == '\0' || c.want == std::string(kNoKey);
    EXPECT_EQ(readKeyCalls, reachedStore ? 1 : 0);
    EXPECT_EQ(http.calls().empty(), *c.want != '\0');
  }
}

// list asks for limit + 1, with limit 0 meaning 10, to learn whether more follow, and sets next to
// offset + limit when that extra one arrives. After a short page it searches again from where the
// page ended for what is still needed, and it stops on an empty page.
TEST_F(ServiceTest, ListGathersOneMoreThanTheLimit) {
  struct Case {
    const char* name;
    int64_t have, cap, offset, limit;
    std::vector<Span> wantSearches;
    size_t wantCount;
    std::optional<int64_t> wantNext;
  } cases[] = {
      {"default limit, fewer", 3, 100, 0, 0, {{0, 11}, {3, 8}}, 3, {}},
      {"default limit, more", 20, 100, 0, 0, {{0, 11}}, 10, 10},
      {"limit 50", 100, 100, 0, 50, {{0, 51}}, 50, 50},
      {"exactly limit left", 7, 100, 2, 5, {{2, 6}, {7, 1}}, 5, {}},
      {"more than limit left", 8, 100, 2, 5, {{2, 6}}, 5, 7},
      {"offset past the end", 10, 100, 100, 0, {{100, 11}}, 0, {}},
      {"nothing at all", 0, 100, 0, 3, {{0, 4}}, 0, {}},
      {"short pages", 30, 5, 0, 10, {{0, 11}, {5, 6}, {10, 1}}, 10, 10},
      {"short pages to the end", 8, 5, 0, 10, {{0, 11}, {5, 6}, {8, 3}}, 8, {}},
  };
  // Tracing "short pages": cap 5 and limit 10 need 11; {0,11} yields 5, {5,6} yields 5 and {10,1}
  // yields 1, so 10 are kept and next is 10. In "exactly limit left", 7 are held and the offset is
  // 2; {2,6} yields 5 and {7,1} yields none, so there is no next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    haveActivities(c.have);
    cap = c.cap;
    Result<ListResult> got = svc.list(ctx, listOf(c.offset, c.limit));
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(searches(), c.wantSearches);
    ASSERT_EQ(got.value.activities.size(), c.wantCount);
    EXPECT_EQ(got.value.next, c.wantNext);
    EXPECT_EQ(got.value.source, "Garmin Connect");
    // The names confirm that the kept activities run from offset onward, in order.
    for (size_t i = 0; i < c.wantCount; ++i)
      EXPECT_EQ(got.value.activities[i].name, "A" + std::to_string(1000 + c.offset + i));
  }
}

TEST_F(ServiceTest, ListSendsTheRangeWithTheSessionToken) {
  haveActivities(1);
  // Offset 4, limit 2 and a sport containing a space: the search asks for 3 and carries the range
  // and sport through searchQuery.
  ASSERT_FALSE(svc.list(ctx, listOf(4, 2, {"2024-01-01", "2024-02-01", "trail running"})).err);
  ASSERT_EQ(http.calls().size(), 2u);
  // Call 0 is the token exchange and call 1 the search.
  const HttpRequest& req = http.calls()[1].req;
  EXPECT_EQ(req.authorization, "Bearer t.o.k");
  EXPECT_EQ(req.url, garminBaseUrl() + "/activitylist-service/activities/search/activities?" +
                         searchQuery(4, 3, "2024-01-01", "2024-02-01", "trail running"));
}

TEST_F(ServiceTest, ListCopiesEachGarminActivity) {
  activities = {
      R"({"activityId":1,"activityName":"Run","startTimeLocal":"2024-01-01 07:00:00",
          "activityType":{"typeKey":"running"},"distance":5000.5,"duration":1800})",
      R"({"activityId":2,"distance":0,"duration":null,"activityType":{"typeKey":""}})",
      "null",
  };
  // Limit 0 takes the default of 10, enough to receive all three.
  Result<ListResult> got = svc.list(ctx, listOf(0, 0));
  ASSERT_FALSE(got.err) << got.err.text();
  ASSERT_EQ(got.value.activities.size(), 3u);
  const Activity& a = got.value.activities[0];
  EXPECT_EQ(a.name, "Run");
  EXPECT_EQ(a.start, "2024-01-01 07:00:00");
  EXPECT_EQ(a.sport, "running");
  EXPECT_EQ(a.distance, 5000.5);
  EXPECT_EQ(a.duration, 1800.0);
  const Activity& b = got.value.activities[1];
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(b.sport, "");
  EXPECT_EQ(b.distance, 0.0) << "a zero that Garmin sent stays present";
  EXPECT_EQ(b.duration, std::nullopt);
  // A null array element yields an empty Activity in list, whereas summary refuses it.
  const Activity& c = got.value.activities[2];
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.distance, std::nullopt);
  EXPECT_EQ(c.duration, std::nullopt);
}

TEST_F(ServiceTest, ListFailureDropsWhatWasGathered) {
  haveActivities(20);
  cap = 5;
  int pages = 0;
  // The second page fails after five activities were already gathered.
  search = [&](int64_t s, int64_t l) { return ++pages == 2 ? answer(503) : slice(s, l); };
  Result<ListResult> got = svc.list(ctx, listOf(0, 10));
  EXPECT_EQ(got.err.text(), "Garmin returned HTTP 503.");
  // On failure the value is empty, not a partial list.
  EXPECT_TRUE(got.value.activities.empty());
  EXPECT_EQ(got.value.next, std::nullopt);

  // A rejected exchange stops list before any search.
  tokenAnswer = answer(401);
  EXPECT_TRUE(svc.list(ctx, listOf(0, 10)).err == errCredentialRejected);
}

// --- summary ----------------------------------------------------------------

const DateRange kRange{"2024-01-01", "2024-12-31", "running"};

TEST_F(ServiceTest, SummaryOfNothing) {
  // A one-day range with nothing held: a single page of 100 comes back empty, and the totals still
  // echo the range and source.
  Result<Totals> got = svc.summary(ctx, DateRange{"2024-01-01", "2024-01-01", ""});
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(searches(), (std::vector<Span>{{0, 100}}));
  const Totals& t = got.value;
  EXPECT_EQ(t.source, "Garmin Connect");
  EXPECT_EQ(t.dates.start, "2024-01-01");
  EXPECT_EQ(t.dates.end, "2024-01-01");
  EXPECT_EQ(t.dates.sport, "");
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.distance, 0.0);
  EXPECT_EQ(t.duration, 0.0);
  EXPECT_EQ(t.missingDistance, 0);
  EXPECT_EQ(t.missingDuration, 0);
}

TEST_F(ServiceTest, SummaryWalksByWhatEachPageHeld) {
  haveActivities(250);
  Result<Totals> got = svc.summary(ctx, kRange);
  ASSERT_FALSE(got.err) << got.err.text();
  // Each next start is the previous start plus the items received, and the walk ends on an empty
  // page. With 250 held the pages start at 0, 100 and 200 (50 items), then 250.
  EXPECT_EQ(searches(), (std::vector<Span>{{0, 100}, {100, 100}, {200, 100}, {250, 100}}));
  EXPECT_EQ(got.value.count, 250);
  EXPECT_EQ(got.value.distance, 250.0);
  EXPECT_EQ(got.value.duration, 500.0);
  EXPECT_EQ(got.value.dates.sport, "running");

  reset();
  cap = 30;  // short pages do not end the walk
  got = svc.summary(ctx, kRange);
  ASSERT_FALSE(got.err) << got.err.text();
  // With pages of 30 the starts are 0, 30, up to 240 (nine searches, the last returning 10), then
  // an empty one at 250, ten in all.
  EXPECT_EQ(searches().size(), 10u);
  EXPECT_EQ(searches().back(), Span(250, 100));
  EXPECT_EQ(got.value.count, 250);
}

TEST_F(ServiceTest, SummaryCountsEachIdentifierOnce) {
  // Page one: 0..99. Page two: 97..196, the first three repeating page one.
  // The page at 200 is empty. Within a page, a repeat is skipped too.
  search = [](int64_t start, int64_t) {
    std::vector<std::string> items;
    if (start == 0) {
      for (int i = 0; i < 100; ++i) items.push_back(activityJson(i, 0.5, std::nullopt));
    } else if (start == 100) {
      for (int i = 97; i < 197; ++i) items.push_back(activityJson(i, std::nullopt, 1.5));
    }
    return answer(200, arrayJson(items));
  };
  // Page two brings 100 items, but only ids 100..196 are new, and the next start of 200 is 100
  // plus the 100 received. Distance is 100 × 0.5 = 50, the 97 new ids lack distance, duration is
  // 97 × 1.5, and all 100 of page one lack duration.
  Result<Totals> got = svc.summary(ctx, kRange);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(searches(), (std::vector<Span>{{0, 100}, {100, 100}, {200, 100}}));
  EXPECT_EQ(got.value.count, 197);
  EXPECT_EQ(got.value.distance, 50.0);
  EXPECT_EQ(got.value.missingDistance, 97);
  EXPECT_EQ(got.value.duration, 97 * 1.5);
  EXPECT_EQ(got.value.missingDuration, 100);
}

TEST_F(ServiceTest, SummarySumsInArrivalOrderAndKeepsZeros) {
  // The string "1" and the number 1 count as the same identifier, so the third record's 100s are
  // never added, while 1.0 is a new identifier. That leaves four records.
  activities = {
      R"({"activityId":"1","distance":0.1,"duration":0})",
      R"({"activityId":2,"distance":0.2})",
      R"({"activityId":1,"distance":100,"duration":100})",  // repeat: dropped
      R"({"activityId":1.0,"distance":0.3,"duration":0})",  // a different text
      R"({"activityId":3,"distance":0})",
  };
  Result<Totals> got = svc.summary(ctx, kRange);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.value.count, 4);
  // Values are summed in arrival order; in doubles (0.1 + 0.2) + 0.3 need not equal 0.1 + (0.2 +
  // 0.3), so the order is part of the result.
  EXPECT_EQ(got.value.distance, ((0.1 + 0.2) + 0.3) + 0.0);
  // Records 2 and 3 lack duration, while a present zero counts as present.
  EXPECT_EQ(got.value.missingDistance, 0);
  EXPECT_EQ(got.value.duration, 0.0);
  EXPECT_EQ(got.value.missingDuration, 2);
}

TEST_F(ServiceTest, SummaryRefusesWhatItCannotVerify) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second;
    const char* want;
  } cases[] = {
      {"repeated page",
       {activityJson(1), activityJson(2)},
       {activityJson(2), activityJson(1)},
       kRepeated},
      {"missing identifier",
       {activityJson(1)},
       {activityJson(2), "{\"activityName\":\"x\"}"},
       kNoId},
      {"null identifier", {"{\"activityId\":null}"}, {}, kNoId},
      {"null element", {"null", activityJson(1)}, {}, kNoId},
  };
  // A page counts as repeated only when it brings no new identifier, as {2,1} after {1,2}. A
  // partly repeated page is accepted, as in SummaryCountsEachIdentifierOnce.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pages = 0;
    search = [&](int64_t, int64_t) {
      ++pages;
      // A third page would bring new activities; the walk must stop before.
      return answer(200, arrayJson(pages == 1   ? c.first
                                   : pages == 2 ? c.second
                                                : std::vector<std::string>{activityJson(9)}));
    };
    Result<Totals> got = svc.summary(ctx, kRange);
    EXPECT_EQ(got.err.text(), c.want);
    // On refusal, count and source are zeroed, so no partial totals escape.
    EXPECT_EQ(got.value.count, 0);
    EXPECT_EQ(got.value.source, "");
  }
}

// The cap is 50000 records received. With exactly 50000 held, 500 full pages and an empty one at
// 50000 make 501 searches and succeed; one more record makes that 501st page non-empty and fails.
TEST_F(ServiceTest, SummaryCapsTheRecordsReceived) {
  struct Case {
    int64_t have;
    bool repeatLast;  // the page that crosses the cap holds only known ids
    size_t wantSearches;
    const char* want;
  } cases[] = {
      {50000, false, 501, ""},
      {50001, false, 501, kTooLarge},
      {50050, true, 501, kTooLarge},  // the cap is checked before repeats
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.have);
    reset();
    activities.clear();
    for (int64_t i = 0; i < c.have; ++i) {
      // With repeatLast, records from 50000 on reuse ids 0..49, so the page that crosses the cap
      // is all repeats; the cap error still wins over kRepeated.
      int64_t id = c.repeatLast && i >= 50000 ? i - 50000 : i;
      activities.push_back("{\"activityId\":" + std::to_string(id) + "}");
    }
    Result<Totals> got = svc.summary(ctx, kRange);
    EXPECT_EQ(got.err.text(), c.want);
    EXPECT_EQ(searches().size(), c.wantSearches);
    // In each case the last search starts at 50000, so nothing past the crossing page is asked
    // for.
    EXPECT_EQ(searches().back().first, 50000);
    if (!got.err) {
      EXPECT_EQ(got.value.count, 50000);
    }
  }
}

TEST_F(ServiceTest, SummaryChecksRunInOrder) {
  // No key is saved, so a check that passes the dates reaches the store and stops there.
  savedKey = std::string();
  // A reversed range fails before the key is read.
  EXPECT_EQ(svc.summary(ctx, DateRange{"2024-01-02", "2024-01-01", ""}).err.text(),
            "The end date must be on or after the start date.");
  EXPECT_EQ(readKeyCalls, 0);
  EXPECT_EQ(svc.summary(ctx, kRange).err.text(), kNoKey);
  EXPECT_EQ(readKeyCalls, 1);
  EXPECT_TRUE(http.calls().empty());

  savedKey = std::string("k");
  tokenAnswer = answer(403);
  // A 403 from the exchange maps to errAccessDenied.
  EXPECT_TRUE(svc.summary(ctx, kRange).err == errAccessDenied);
  tokenAnswer = answer(200, "t.o.k");
  // An object where an array is expected is refused, and the error value carries no dates.
  search = [](int64_t, int64_t) { return answer(200, "{}"); };
  Result<Totals> got = svc.summary(ctx, kRange);
  EXPECT_EQ(got.err.text(), "Garmin returned an unexpected activity list.");
  EXPECT_EQ(got.value.dates.start, "");
}

}  // namespace
}  // namespace stridemark
