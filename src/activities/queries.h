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

struct dates {
  std::string Start;
  std::string End;
  std::string Sport;

  // Checks the range and sport; no error when they are acceptable. Pure: it
  // reads only the three fields.
  Error validate() const;
};

struct listInput {
  dates Dates;  // embedded: its keys stand at the top level
  int64_t Offset = 0;
  int64_t Limit = 0;
};

struct activity {
  std::string Name;
  std::string Start;
  std::string Sport;
  std::optional<double> Distance;
  std::optional<double> Duration;
};

struct listResult {
  std::string Source;
  std::vector<activity> Activities;
  std::optional<int64_t> Next;
};

struct totals {
  std::string Source;
  dates Dates;  // embedded
  int64_t Count = 0;
  double Distance = 0;
  double Duration = 0;
  int64_t MissingDistance = 0;
  int64_t MissingDuration = 0;
};

}  // namespace stridemark
