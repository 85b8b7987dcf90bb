// Text forms of values for the checker's and the protocol's messages, which
// the hosts know in the conventions of Go's fmt package:
//   quote(s)       %q of a text: double quotes with backslash escapes
//   quoteList(v)   %q of a list of texts: ["a" "b"]
//   plain(v)       %v of a JSON value: texts bare, null as <nil>, arrays as
//                  [a b], objects as map[k:v] with sorted keys, numbers in
//                  the shortest %g form (1e+06, 0.0001, 1e-05)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace stridemark::json {

std::string quote(std::string_view s);
std::string quoteList(const std::vector<std::string>& items);
std::string plain(const Value& v);

}  // namespace stridemark::json
