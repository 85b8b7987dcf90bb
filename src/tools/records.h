// The records that travel as tool arguments and tool results. Their JSON
// keys, schemas and descriptions are declared once, in catalogue.cpp.
#pragma once

#include <string>

#include "activities/queries.h"

namespace stridemark {

struct NoArguments {};

struct ConnectionStatus {
  bool keySaved = false;
  std::string localDate;
};

struct MessageResult {
  std::string message;
};

}  // namespace stridemark
