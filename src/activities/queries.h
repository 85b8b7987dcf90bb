// What the activity queries take and give: a range of local dates with an
// optional sport, one page of activities, and the totals of a range. They
// travel as tool arguments and results; their JSON keys, schemas and
// descriptions are declared in the tool catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace stridemark {

struct DateRange {
  std::string start;
  std::string end;
  std::string sport;

  // Checks the range and sport; no error when they are acceptable. Pure: it
  // reads only the three fields.
  Error validate() const;
};

struct ListInput {
  DateRange dates;  // embedded: its keys stand at the top level
  int64_t offset = 0;
  int64_t limit = 0;
};

struct Activity {
  std::string name;
  std::string start;
  std::string sport;
  std::optional<double> distance;
  std::optional<double> duration;
};

struct ListResult {
  std::string source;
  std::vector<Activity> activities;
  std::optional<int64_t> next;
};

struct Totals {
  std::string source;
  DateRange dates;  // embedded
  int64_t count = 0;
  double distance = 0;
  double duration = 0;
  int64_t missingDistance = 0;
  int64_t missingDuration = 0;
};

}  // namespace stridemark
