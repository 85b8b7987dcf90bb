/*
 * Checks a parsed JSON value against a schema, level by level, and returns the first failure as
 * text. checkLevel checks the type first. For an object it then recurses into each declared
 * property the value has, rejects extra members when additionalProperties is false, and lists
 * missing required keys. For an array it checks every element against items. Each recursive level
 * puts its own "validating ..." prefix in front of a failure, and checkAgainstSchema adds
 * "validating root: " on the outside. jsonTypeName names numbers with no fraction "integer", and
 * typeMatches lets such a number satisfy "number".
 */
#include "server/schema.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "json/gofmt.h"

namespace stridemark {

namespace {

// A number is whole when its text converts and is finite with no fraction: 10.0 is whole, 10.5 is
// not, and text like 1e999 that converts to infinity is reported as "number".
bool isWholeNumber(const json::Value& v) {
  double d = 0;
  return json::numberToDouble(v.text(), d) && std::isfinite(d) && std::trunc(d) == d;
}

// Only one widening is allowed: an integer satisfies "number", but a number with a fraction never
// satisfies "integer".
bool typeMatches(std::string_view got, std::string_view want) {
  return got == want || (got == "integer" && want == "number");
}

// typeSpec is either one type name or an array of names; for an array the names are joined into a
// single quoted text, so the message reads want one of "null, number".
std::string checkType(const json::Value& typeSpec, const json::Value& v) {
  std::string got = jsonTypeName(v);
  if (typeSpec.isString()) {
    if (typeMatches(got, typeSpec.text())) return {};
    return "type: " + json::plain(v) + " has type " + json::quote(got) + ", want " +
           json::quote(typeSpec.text());
  }
  // The first matching name returns success, so joined only collects names when every one fails.
  std::string joined;
  for (const json::Value& t : typeSpec.items()) {
    if (typeMatches(got, t.text())) return {};
    if (!joined.empty()) joined += ", ";
    joined += t.text();
  }
  return "type: " + json::plain(v) + " has type " + json::quote(got) + ", want one of " +
         json::quote(joined);
}

// One level of the check; the caller puts this level's "validating ..." in front.
std::string checkLevel(const json::Value& schema, const json::Value& v) {
  // The type is checked before any member or element, so a value of the wrong type reports only
  // its type failure.
  if (const json::Value* type = schema.find("type")) {
    if (std::string failure = checkType(*type, v); !failure.empty()) return failure;
  }
  if (v.isObject()) {
    const json::Value* properties = schema.find("properties");
    if (properties) {
      for (const json::Member& property : properties->members()) {
        const json::Value* member = v.find(property.name());
        // A declared property the value lacks is skipped here; a missing key is reported only
        // through "required".
        if (!member) continue;
        if (std::string failure = checkLevel(property.value(), *member); !failure.empty())
          return "validating /properties/" + std::string(property.name()) + ": " + failure;
      }
    }
    const json::Value* additional = schema.find("additionalProperties");
    if (additional && additional->isBool() && !additional->asBool()) {
      // quoteList's form, built as the names are found: a host may send
      // millions of them, and a copy of each would cost many times the text.
      std::string unexpected = "unexpected additional properties [";
      // This is the length of the bare prefix, so any growth past it means at least one unexpected
      // name was appended.
      const size_t empty = unexpected.size();
      for (const json::Member& m : v.members()) {
        // With no "properties" member, every member of the value is unexpected.
        if (properties && properties->find(m.name())) continue;
        if (unexpected.size() > empty) unexpected.push_back(' ');
        unexpected += json::quote(m.name());
      }
      if (unexpected.size() > empty) {
        unexpected.push_back(']');
        return unexpected;
      }
    }
    if (const json::Value* required = schema.find("required")) {
      std::vector<std::string> missing;
      // Missing keys are listed in the schema's order, not the value's.
      for (const json::Value& key : required->items())
        if (!v.find(key.text())) missing.emplace_back(key.text());
      if (!missing.empty()) return "required: missing properties: " + json::quoteList(missing);
    }
  }
  if (v.isArray()) {
    if (const json::Value* items = schema.find("items")) {
      // Every element is checked against the one items schema, and the message carries no element
      // index.
      for (const json::Value& item : v.items())
        if (std::string failure = checkLevel(*items, item); !failure.empty())
          return "validating /items: " + failure;
    }
  }
  return {};
}

}  // namespace

std::string jsonTypeName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return "boolean";
    case json::Value::Type::Number:
      return isWholeNumber(v) ? "integer" : "number";
    case json::Value::Type::String:
      return "string";
    case json::Value::Type::Array:
      return "array";
    case json::Value::Type::Object:
      return "object";
  }
  // Reached only for a type value outside the listed enumerators.
  return "null";
}

std::string checkAgainstSchema(const json::Value& schema, const json::Value& v) {
  std::string failure = checkLevel(schema, v);
  // A success stays empty; only a failure gets the root prefix.
  return failure.empty() ? failure : "validating root: " + failure;
}

}  // namespace stridemark
