// Decoding one full page of Garmin's activity search: the largest answer the
// client accepts (8 MiB) of activity objects shaped like Garmin's, with
// dozens of members, nested objects and arrays, and long strings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "garmin/garmin.h"
#include "json/reader.h"

namespace {

using stridemark::decodeActivities;
using stridemark::GarminActivity;

constexpr size_t kPageBytes = 8388608;

// A small deterministic generator, so that every run decodes the same page.
struct Rand {
  // The state must start nonzero: with 0 every shift and xor below yields 0 forever.
  uint64_t s = 0x9E3779B97F4A7C15u;
  // Xorshift step with shifts 13, 7 and 17; each call advances the shared state, so the order of
  // calls fixes the whole page.
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int64_t between(int64_t lo, int64_t hi) {
    // Inclusive of both ends, with lo <= hi: between(1, 9) is next() % 9 + 1.
    return lo + static_cast<int64_t>(next() % (hi - lo + 1));
  }
  std::string decimal(int64_t lo, int64_t hi) {
    // The fraction is not zero-padded, so 42 drawn for it gives "17.42"; a negative lo yields
    // texts like "-5.123", still valid JSON numbers.
    return std::to_string(between(lo, hi)) + "." + std::to_string(between(0, 999999));
  }
};

std::string words(Rand& r, int count) {
  static const char* kWords[] = {"Morning",       "run",      "along",     "the",
                                 "river",         "Tempo",    "intervals", "\\u00e9t\\u00e9",
                                 "hill",          "repeats",  "easy",      "\\\"long\\\"",
                                 "Z\xC3\xBCrich", "recovery", "with",      "friends"};
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += kWords[r.next() % std::size(kWords)];
  }
  return s;
}

// Each pair is appended with a trailing comma, and values go in verbatim, so string values must
// already be escaped JSON text.
std::string activity(Rand& r, int64_t id) {
  static const char* kTypes[] = {"running",      "cycling",           "trail_running",
                                 "lap_swimming", "strength_training", "walking"};
  // Drawn first; any change in the order of draws changes every later value, though runs stay
  // deterministic.
  const char* type = kTypes[r.next() % std::size(kTypes)];
  std::string a = "{";
  // The value is written unquoted, so num also serves for true, false and null.
  auto num = [&](std::string_view k, std::string_view v) {
    a.append("\"").append(k).append("\":").append(v).append(",");
  };
  auto str = [&](std::string_view k, std::string_view v) {
    a.append("\"").append(k).append("\":\"").append(v).append("\",");
  };
  num("activityId", std::to_string(id));
  str("activityName", words(r, 4));
  str("description", words(r, static_cast<int>(r.between(20, 60))));
  str("startTimeLocal", "2024-0" + std::to_string(r.between(1, 9)) + "-1" +
                            std::to_string(r.between(0, 9)) + " 07:1" +
                            std::to_string(r.between(0, 9)) + ":00");
  str("startTimeGMT", "2024-03-01 06:15:00");
  a += "\"activityType\":{\"typeId\":" + std::to_string(r.between(1, 30)) + ",\"typeKey\":\"" +
       type + "\",\"parentTypeId\":17,\"isHidden\":false,\"restricted\":false,\"trimmable\":true},";
  a += "\"eventType\":{\"typeId\":9,\"typeKey\":\"uncategorized\",\"sortOrder\":10},";
  num("distance", r.decimal(100, 42195));
  num("duration", r.decimal(60, 20000));
  num("elapsedDuration", r.decimal(60, 20000));
  num("movingDuration", r.decimal(60, 20000));
  num("elevationGain", r.decimal(0, 2000));
  num("elevationLoss", r.decimal(0, 2000));
  num("averageSpeed", r.decimal(1, 15));
  num("maxSpeed", r.decimal(1, 25));
  num("startLatitude", r.decimal(-89, 89));
  num("startLongitude", r.decimal(-179, 179));
  num("hasPolyline", "true");
  num("ownerId", std::to_string(r.between(1000000, 99999999)));
  str("ownerDisplayName", "a1b2c3d4-e5f6-7a8b-9c0d-e1f2a3b4c5d6");
  str("ownerFullName", "Alex Runner");
  str("ownerProfileImageUrlSmall",
      "https://s3.amazonaws.com/garmin-connect-prod/profile_images/"
      "0f2d6c5e-8a1b-4c3d-9e7f-123456789abc-12345678.png");
  num("calories", r.decimal(10, 3000));
  num("bmrCalories", r.decimal(10, 300));
  num("averageHR", std::to_string(r.between(90, 180)));
  num("maxHR", std::to_string(r.between(120, 200)));
  num("averageRunningCadenceInStepsPerMinute", r.decimal(150, 190));
  num("steps", std::to_string(r.between(100, 50000)));
  a += "\"userRoles\":[\"SCOPE_GOLF_API_READ\",\"SCOPE_ATP_READ\",\"SCOPE_DIVE_API_WRITE\","
       "\"SCOPE_COMMUNITY_COURSE_ADMIN_READ\",\"SCOPE_CONNECT_READ\",\"ROLE_CONNECTUSER\"],";
  a += "\"privacy\":{\"typeId\":2,\"typeKey\":\"private\"},";
  num("userPro", "false");
  num("hasVideo", "false");
  num("timeZoneId", "124");
  num("beginTimestamp", std::to_string(r.between(1700000000000, 1720000000000)));
  num("sportTypeId", "1");
  num("avgPower", "null");
  num("vO2MaxValue", std::to_string(r.between(30, 70)) + ".0");
  num("deviceId", std::to_string(r.between(3000000000, 3999999999)));
  num("minElevation", r.decimal(0, 500));
  num("maxElevation", r.decimal(500, 2500));
  a += "\"summarizedDiveInfo\":{\"summarizedDiveGases\":[]},";
  str("locationName", "Z\\u00fcrich");
  num("lapCount", std::to_string(r.between(1, 40)));
  a += "\"splitSummaries\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) a += ",";
    a += "{\"noOfSplits\":" + std::to_string(r.between(1, 20)) +
         ",\"totalAscent\":" + r.decimal(0, 500) + ",\"duration\":" + r.decimal(10, 5000) +
         ",\"splitType\":\"INTERVAL_ACTIVE\",\"numClimbSends\":0,\"maxElevationGain\":" +
         r.decimal(0, 300) + ",\"averageElevationGain\":" + r.decimal(0, 100) +
         ",\"maxDistance\":" + std::to_string(r.between(0, 5000)) +
         ",\"distance\":" + r.decimal(0, 20000) + ",\"averageSpeed\":" + r.decimal(0, 10) +
         ",\"maxSpeed\":" + r.decimal(0, 20) +
         ",\"numFalls\":0,\"elevationLoss\":" + r.decimal(0, 500) + "}";
  }
  a += "],";
  num("hasSplits", "true");
  for (int z = 1; z <= 5; ++z)
    num(("hrTimeInZone_" + std::to_string(z)).c_str(), r.decimal(0, 3000));
  str("manufacturer", "GARMIN");
  num("purposeful", "false");
  num("manualActivity", "false");
  num("autoCalcCalories", "false");
  num("elevationCorrected", "false");
  num("atpActivity", "false");
  num("favorite", "false");
  num("decoDive", "false");
  num("parent", "false");
  // Every append above ends in a comma, so the last one is overwritten by the closing brace.
  a.back() = '}';
  return a;
}

std::string page() {
  // A fresh generator per call gives both benchmarks the same bytes.
  Rand r;
  std::string body = "[";
  int64_t id = 10000000000;
  while (true) {
    std::string a = activity(r, id++);
    // The 2 covers the comma before a and the closing bracket, so the finished page never exceeds
    // kPageBytes; the activity that does not fit is dropped.
    if (body.size() + a.size() + 2 > kPageBytes) break;
    // The body starts as "[", so a size above 1 means an activity is already in it.
    if (body.size() > 1) body += ",";
    body += a;
  }
  body += "]";
  return body;
}

void BM_DecodePage(benchmark::State& state) {
  // Built once, outside the timed loop, so generation is not measured.
  const std::string body = page();
  std::vector<GarminActivity> activities;
  // A first decode checks the page and gives the activity count reported as a counter.
  if (!decodeActivities(body, activities)) {
    state.SkipWithError("the page does not decode");
    return;
  }
  state.counters["activities"] = static_cast<double>(activities.size());
  for (auto _ : state) {
    // The same vector is passed on every iteration.
    bool ok = decodeActivities(body, activities);
    benchmark::DoNotOptimize(ok);
    // Keeps the result and the vector's data observable so the decode is not optimized away.
    benchmark::DoNotOptimize(activities.data());
  }
  // Iterations times page size, so throughput is reported in bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodePage)->Unit(benchmark::kMillisecond);

// The floor: the reader passing over the same page without keeping anything.
void BM_SkipPage(benchmark::State& state) {
  const std::string body = page();
  for (auto _ : state) {
    // A new reader each iteration, so every pass starts at the page's first byte.
    stridemark::json::Reader reader(body, 10000);
    bool ok = reader.skipValue();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SkipPage)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
