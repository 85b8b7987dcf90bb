// The records that travel as tool arguments and tool results. Their JSON
// keys, schemas and descriptions are declared once, in catalogue.cpp.
#pragma once

#include <string>

#include "activities/queries.h"

namespace stridemark {

struct empty {};

struct status {
  bool KeySaved = false;
  std::string LocalDate;
};

struct message {
  std::string Message;
};

}  // namespace stridemark
