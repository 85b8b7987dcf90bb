/*
 * Implements the two activity queries on top of GarminApi. Each first validates its input, then
 * calls sessionToken, which reads the saved key and exchanges it through api.token for a token
 * used on every later api.page call. list pages forward from the caller's offset until it holds
 * one activity more than the limit or a page comes back empty, then trims. summary walks pages of
 * 100 from position 0, sums distance and duration over distinct identifiers, and fails when a page
 * brings nothing new or more than kMaxReceived rows have arrived.
 */
#include "activities/service.h"

#include <set>
#include <vector>

namespace stridemark {

namespace {

constexpr std::string_view kSource = "Garmin Connect";
constexpr int64_t kMaxOffset = 10000000;
constexpr int64_t kMaxLimit = 50;
constexpr int64_t kDefaultLimit = 10;
constexpr int64_t kSummaryPage = 100;
// Bounds one summary's work and its set of seen identifiers.
constexpr int64_t kMaxReceived = 50000;

}  // namespace

// Without readKey the default Result goes through the same checks, so it is reported as no saved
// key.
Result<std::string> ActivityService::sessionToken(const Context& ctx) const {
  Result<std::string> key;
  if (readKey) key = readKey(ctx);
  if (key.err) return key.err;
  if (key.value.empty())
    return Error::make(
        "No key is saved. Use connect_garmin and paste your key in the private desktop window.");
  return api.token(ctx, key.value);
}

Result<ListResult> ActivityService::list(const Context& ctx, const ListInput& in) const {
  if (Error err = in.dates.validate()) return err;
  const int64_t offset = in.offset;
  // A limit of 0 means the default of 10.
  const int64_t limit = in.limit == 0 ? kDefaultLimit : in.limit;
  // Unsigned, so that negative values land far out of range.
  if (static_cast<uint64_t>(offset) > static_cast<uint64_t>(kMaxOffset) ||
      static_cast<uint64_t>(limit) - 1 > static_cast<uint64_t>(kMaxLimit - 1))
    return Error::make("Use a nonnegative offset up to 10000000 and a limit from 1 to 50.");
  Result<std::string> token = sessionToken(ctx);
  if (token.err) return token.err;

  // One activity more than wanted tells whether another page exists. A short
  // page does not end the walk; only an empty one does.
  std::vector<GarminActivity> fetched;
  // With limit 10 this asks for 11; if 11 arrive, next becomes offset + 10 and the list is cut
  // back to 10.
  const int64_t want = limit + 1;
  while (static_cast<int64_t>(fetched.size()) < want) {
    const int64_t got = static_cast<int64_t>(fetched.size());
    // Only the missing count is requested, at the position after what is held: if the first page
    // brings 6 of 11, the next asks for 5 at offset + 6.
    Result<std::vector<GarminActivity>> page = api.page(
        ctx, token.value, offset + got, want - got, in.dates.start, in.dates.end, in.dates.sport);
    if (page.err) return page.err;
    if (page.value.empty()) break;
    for (GarminActivity& r : page.value) fetched.push_back(std::move(r));
  }

  ListResult out;
  out.source = kSource;
  if (static_cast<int64_t>(fetched.size()) > limit) {
    out.next = offset + limit;
    fetched.resize(static_cast<size_t>(limit));
  }
  out.activities.reserve(fetched.size());
  // The strings are moved out because fetched is not read again.
  for (GarminActivity& r : fetched) {
    out.activities.push_back(Activity{std::move(r.name), std::move(r.start), std::move(r.typeKey),
                                      r.distance, r.duration});
  }
  return out;
}

Result<Totals> ActivityService::summary(const Context& ctx, const DateRange& in) const {
  if (Error err = in.validate()) return err;
  Result<std::string> token = sessionToken(ctx);
  if (token.err) return token.err;

  auto tooLarge = [] {
    return Error::make("This range is too large. Ask for a shorter date range.");
  };
  Totals t;
  t.source = kSource;
  t.dates = in;
  int64_t received = 0;  // duplicates included; also the next start position
  // Ordered, not hashed: whatever answers at Garmin's address picks the
  // identifiers, and could pick ones that share a hash bucket.
  std::set<std::string> seen;
  while (true) {
    // Checked before each request as well as after counting, so no page is asked for once the
    // bound is passed.
    if (received > kMaxReceived) return tooLarge();
    Result<std::vector<GarminActivity>> page =
        api.page(ctx, token.value, received, kSummaryPage, in.start, in.end, in.sport);
    if (page.err) return page.err;
    if (page.value.empty()) return t;
    received += static_cast<int64_t>(page.value.size());
    if (received > kMaxReceived) return tooLarge();

    const int64_t before = t.count;
    for (const GarminActivity& r : page.value) {
      // Without an identifier the activity cannot be told apart from a repeat, so the total is
      // refused.
      if (r.id.empty())
        return Error::make(
            "Garmin returned an activity without its identifier. Could not verify the total.");
      if (!seen.insert(r.id).second) continue;
      ++t.count;
      if (r.distance) {
        t.distance += *r.distance;
      } else {
        ++t.missingDistance;
      }
      if (r.duration) {
        t.duration += *r.duration;
      } else {
        ++t.missingDuration;
      }
    }
    // A page that adds no new identifier ends the walk here rather than looping until the received
    // bound.
    if (t.count == before)
      return Error::make("Garmin repeated a page. Could not verify the total.");
  }
}

}  // namespace stridemark
