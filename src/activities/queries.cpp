#include "activities/queries.h"

#include <string_view>

namespace stridemark {

namespace {

bool digits(std::string_view s, size_t from, size_t count, int& value) {
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Exactly YYYY-MM-DD naming a day of the proleptic Gregorian calendar.
bool isCalendarDate(std::string_view s) {
  int year, month, day;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, year) || !digits(s, 5, 2, month) || !digits(s, 8, 2, day)) return false;
  if (month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

}  // namespace

Error DateRange::validate() const {
  if (!isCalendarDate(start) || !isCalendarDate(end))
    return Error::make("Use calendar dates in YYYY-MM-DD format.");
  // Both have the fixed form now, so text order is calendar order.
  if (end < start) return Error::make("The end date must be on or after the start date.");
  if (sport.size() > 80) return Error::make("Use a Garmin activity type such as running.");
  return Error();
}

}  // namespace stridemark
