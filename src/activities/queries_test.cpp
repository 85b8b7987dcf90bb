/*
 * Tests DateRange::validate through its error text alone. One table runs each date as start and
 * end together and on each side alone, with only the form check able to fail. A second table sets
 * the order of the checks, form then order then sport, and the sport limit in bytes.
 */
#include "activities/queries.h"

#include <gtest/gtest.h>

#include <string>

namespace stridemark {
namespace {

// These must equal validate's messages exactly, since the tests compare text.
const char kForm[] = "Use calendar dates in YYYY-MM-DD format.";
const char kOrder[] = "The end date must be on or after the start date.";
const char kSport[] = "Use a Garmin activity type such as running.";

TEST(Dates, CalendarDates) {
  struct Case {
    const char* date;
    bool ok;
  } cases[] = {
      {"2024-01-01", true},   {"2024-12-31", true},        {"0000-01-01", true},
      {"9999-12-31", true},   {"2024-02-29", true},        {"2000-02-29", true},
      {"1600-02-29", true},   {"0000-02-29", true},        {"1900-02-29", false},
      {"2100-02-29", false},  {"2023-02-29", false},       {"2023-02-28", true},
      {"2024-02-30", false},  {"2024-04-31", false},       {"2024-06-31", false},
      {"2024-09-31", false},  {"2024-11-31", false},       {"2024-04-30", true},
      {"2024-01-31", true},   {"2024-03-31", true},        {"2024-05-31", true},
      {"2024-07-31", true},   {"2024-08-31", true},        {"2024-10-31", true},
      {"2024-12-32", false},  {"2024-00-10", false},       {"2024-13-10", false},
      {"2024-01-00", false},  {"2024-1-01", false},        {"2024-01-1", false},
      {"24-01-01", false},    {"2024/01/01", false},       {" 2024-01-01", false},
      {"2024-01-01 ", false}, {"2024-01-01T00:00", false}, {"", false},
      {"+024-01-01", false},  {"2024-01-0a", false},       {"2024_01-01", false},
      {"-2024-01-01", false}, {"２０２４-01-01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // An empty text is what an acceptable range gives.
    const std::string want = c.ok ? "" : kForm;
    // The same date as start and end, then each side alone against a good one.
    EXPECT_EQ((DateRange{c.date, c.date, ""}.validate().text()), want);
    // 9999-12-31 and 0000-01-01 are the latest and earliest fixed-form dates, so these pairs can
    // fail only on form.
    EXPECT_EQ((DateRange{c.date, "9999-12-31", ""}.validate().text()), want);
    EXPECT_EQ((DateRange{"0000-01-01", c.date, ""}.validate().text()), want);
  }
}

TEST(Dates, ChecksRunInOrder) {
  std::string sport80(80, 's'), sport81(81, 's');
  // Fewer than 81 characters, but 82 bytes of UTF-8.
  std::string accents41;
  // 41 two-byte characters make 82 bytes, over the 80-byte sport limit.
  for (int i = 0; i < 41; ++i) accents41 += "\xC3\xA9";
  struct Case {
    const char *start, *end;
    std::string sport;
    const char* want;
  } cases[] = {
      {"2024-01-02", "2024-01-01", "", kOrder},
      {"2024-01-01", "2024-01-02", "", ""},
      {"2023-12-31", "2024-01-01", "", ""},
      {"2024-01-02", "2024-1-01", "", kForm},  // form before order
      {"2024-13-01", "2024-01-01", sport81, kForm},
      {"2024-01-02", "2024-01-01", sport81, kOrder},  // order before sport
      {"2024-01-01", "2024-01-01", sport80, ""},
      {"2024-01-01", "2024-01-01", sport81, kSport},
      {"2024-01-01", "2024-01-01", accents41, kSport},
      {"2024-01-01", "2024-01-01", "trail running & more", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.sport);
    Error err = DateRange{c.start, c.end, c.sport}.validate();
    EXPECT_EQ(err.text(), c.want);
    // The error counts as set exactly when a message is expected.
    EXPECT_EQ(static_cast<bool>(err), *c.want != '\0');
  }
}

}  // namespace
}  // namespace stridemark
