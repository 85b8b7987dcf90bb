// Checking a JSON value against the small JSON Schema subset the tools use
// (type, properties, items, required, additionalProperties false).
#pragma once

#include <string>

#include "json/value.h"

namespace stridemark {

// Returns an empty text when v satisfies the schema; otherwise the checker's
// message for the first failure, with "validating root: " and one
// "validating /properties/<key>: " per member level in front.
std::string checkAgainstSchema(const json::Value& schema, const json::Value& v);

// The JSON type name of a value as the checker reports it: a number whose
// fraction is zero is an "integer".
std::string jsonTypeName(const json::Value& v);

}  // namespace stridemark
