// What list_activities adds of its own to Garmin's answer time: ActivityService::list
// against the fake Garmin server, beside the same two exchanges (the token and
// one search page of 11) made directly with the same kind of client, and one
// small GET on the client's kept-alive connection. The key comes from a
// substitute, so the keyring's time is not counted.
//
//   tests/fake_garmin/with_fake.sh build/bench/bench/list_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "activities/service.h"
#include "core/text.h"
#include "support/fake_garmin.h"

using namespace stridemark;

namespace {

std::optional<FakeGarmin> prepareFake() {
  auto fake = FakeGarmin::fromEnv();
  if (!fake || !fake->reset()) return std::nullopt;
  FakeAccount account;
  account.activities = 100;
  account.perDay = 100;
  if (!fake->setAccount(account)) return std::nullopt;
  setenv("STRIDEMARK_GARMIN_BASE_URL", fake->url().c_str(), 1);
  return fake;
}

const ListInput kInput{{"2024-01-01", "2024-12-31", ""}, 0, 10};

void BM_ListActivities(benchmark::State& state) {
  auto fake = prepareFake();
  if (!fake)
    return state.SkipWithError("needs the fake Garmin (with_fake.sh) and a build with test hooks");
  ActivityService svc{newGarminApi(),
                      [](const Context&) { return Result<std::string>(std::string("test-key")); }};
  for (auto _ : state) {
    Result<ListResult> r = svc.list(Context(), kInput);
    if (r.err || r.value.activities.size() != 10) return state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_ListActivities)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TheSameExchangesDirectly(benchmark::State& state) {
  auto fake = prepareFake();
  if (!fake)
    return state.SkipWithError("needs the fake Garmin (with_fake.sh) and a build with test hooks");
  HttpClient http = newHttpClient();
  const std::string base = fake->url();
  const std::string search = base + "/activitylist-service/activities/search/activities?" +
                             searchQuery(0, 11, kInput.dates.start, kInput.dates.end, "");
  for (auto _ : state) {
    HttpResult token = http(
        Context(), {"POST", base + "/personalapitoken-service/personal-api/personal-api-key/token",
                    "ApiKey test-key", "*/*", 32768});
    HttpResult page =
        http(Context(), {"GET", search, "Bearer " + std::string(trimSpace(token.body)),
                         "application/json", 8388608});
    if (page.status != 200 || !page.bodyComplete) return state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_TheSameExchangesDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What one small GET costs over the client's kept-alive connection.
void BM_SequentialGet(benchmark::State& state) {
  auto fake = prepareFake();
  if (!fake)
    return state.SkipWithError("needs the fake Garmin (with_fake.sh) and a build with test hooks");
  HttpClient http = newHttpClient();
  const HttpRequest get{"GET", fake->url() + "/echo/x", "", "*/*", 1 << 20};
  for (auto _ : state) {
    if (!http(Context(), get).bodyComplete) return state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_SequentialGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
