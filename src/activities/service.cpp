#include "activities/service.h"

#include <unordered_set>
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

Result<std::string> service::sessionToken(const Context& ctx) const {
  Result<std::string> key;
  if (readKey) key = readKey(ctx);
  if (key.err) return key.err;
  if (key.value.empty())
    return Error::make(
        "No key is saved. Use connect_garmin and paste your key in the private desktop window.");
  return api.token(ctx, key.value);
}

Result<listResult> service::list(const Context& ctx, const listInput& in) const {
  if (Error err = in.Dates.validate()) return err;
  const int64_t offset = in.Offset;
  const int64_t limit = in.Limit == 0 ? kDefaultLimit : in.Limit;
  // Unsigned, so that negative values land far out of range.
  if (static_cast<uint64_t>(offset) > static_cast<uint64_t>(kMaxOffset) ||
      static_cast<uint64_t>(limit) - 1 > static_cast<uint64_t>(kMaxLimit - 1))
    return Error::make("Use a nonnegative offset up to 10000000 and a limit from 1 to 50.");
  Result<std::string> token = sessionToken(ctx);
  if (token.err) return token.err;

  // One record more than wanted tells whether another page exists. A short
  // page does not end the walk; only an empty one does.
  std::vector<record> records;
  const int64_t want = limit + 1;
  while (static_cast<int64_t>(records.size()) < want) {
    const int64_t got = static_cast<int64_t>(records.size());
    Result<std::vector<record>> page = api.page(ctx, token.value, offset + got, want - got,
                                                in.Dates.Start, in.Dates.End, in.Dates.Sport);
    if (page.err) return page.err;
    if (page.value.empty()) break;
    for (record& r : page.value) records.push_back(std::move(r));
  }

  listResult out;
  out.Source = kSource;
  if (static_cast<int64_t>(records.size()) > limit) {
    out.Next = offset + limit;
    records.resize(static_cast<size_t>(limit));
  }
  out.Activities.reserve(records.size());
  for (record& r : records) {
    out.Activities.push_back(activity{std::move(r.Name), std::move(r.Start), std::move(r.Type.Key),
                                      r.Distance, r.Duration});
  }
  return out;
}

Result<totals> service::summary(const Context& ctx, const dates& in) const {
  if (Error err = in.validate()) return err;
  Result<std::string> token = sessionToken(ctx);
  if (token.err) return token.err;

  auto tooLarge = [] {
    return Error::make("This range is too large. Ask for a shorter date range.");
  };
  totals t;
  t.Source = kSource;
  t.Dates = in;
  int64_t received = 0;  // duplicates included; also the next start position
  std::unordered_set<std::string> seen;
  while (true) {
    if (received > kMaxReceived) return tooLarge();
    Result<std::vector<record>> page =
        api.page(ctx, token.value, received, kSummaryPage, in.Start, in.End, in.Sport);
    if (page.err) return page.err;
    if (page.value.empty()) return t;
    received += static_cast<int64_t>(page.value.size());
    if (received > kMaxReceived) return tooLarge();

    const int64_t before = t.Count;
    for (const record& r : page.value) {
      if (r.ID.empty())
        return Error::make(
            "Garmin returned an activity without its identifier. Could not verify the total.");
      if (!seen.insert(r.ID).second) continue;
      ++t.Count;
      if (r.Distance) {
        t.Distance += *r.Distance;
      } else {
        ++t.MissingDistance;
      }
      if (r.Duration) {
        t.Duration += *r.Duration;
      } else {
        ++t.MissingDuration;
      }
    }
    if (t.Count == before)
      return Error::make("Garmin repeated a page. Could not verify the total.");
  }
}

}  // namespace stridemark
