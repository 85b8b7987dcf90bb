/*
 * Turns the "arguments" of a tools/call into a prepared call, judging them as Go's JSON decoding
 * into a map would, and gives Go's message for an output that could not be encoded. prepareCall
 * treats absent or null as the empty object and rejects a non-object by naming its kind. It then
 * scans the whole tree for a number no double can hold, and only then hands the object to
 * tool.prepare. finishOutput is the last step of every call that makeTool builds.
 */
#include "server/tool.h"

namespace stridemark {

namespace {

// A Go-style float64 decoder refuses numbers beyond the range of a double.
const json::Value* numberOutOfRange(const json::Value& v) {
  double d = 0;
  // Depth-first in document order, so the first number whose text numberToDouble rejects is the
  // one the message names; strings, bools and null never fail here.
  switch (v.type()) {
    case json::Value::Type::Number:
      return json::numberToDouble(v.text(), d) ? nullptr : &v;
    case json::Value::Type::Array:
      for (const json::Value& item : v.items())
        if (const json::Value* bad = numberOutOfRange(item)) return bad;
      return nullptr;
    case json::Value::Type::Object:
      for (const json::Member& m : v.members())
        if (const json::Value* bad = numberOutOfRange(m.value())) return bad;
      return nullptr;
    default:
      return nullptr;
  }
}

// Kind names as Go's error text spells them: an array argument gives "cannot unmarshal array into
// Go value of type map[string]interface {}".
const char* goKindName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return "bool";
    case json::Value::Type::Number:
      return "number";
    case json::Value::Type::String:
      return "string";
    case json::Value::Type::Array:
      return "array";
    case json::Value::Type::Object:
      return "object";
  }
  // Reached only for a type value outside the enumerators.
  return "value";
}

}  // namespace

Result<Tool::Call> prepareCall(const Tool& tool, const json::Value* arguments) {
  // Lets a tool with no required inputs be called with no arguments at all.
  if (!arguments || arguments->isNull()) return tool.prepare(json::Value::object());
  if (!arguments->isObject())
    return Error::make(std::string("validating \"arguments\": unmarshaling arguments: "
                                   "json: cannot unmarshal ") +
                       goKindName(*arguments) + " into Go value of type map[string]interface {}");
  // Checked before tool.prepare, so this failure wins over any schema message: {"x":1e400} fails
  // naming 1e400 as written.
  if (const json::Value* bad = numberOutOfRange(*arguments))
    return Error::make(
        "validating \"arguments\": unmarshaling arguments: json: cannot "
        "unmarshal number " +
        std::string(bad->text()) + " into Go value of type float64");
  return tool.prepare(*arguments);
}

Result<std::string> finishOutput(bool encoded, std::string text) {
  // false means encodeRecord met a non-finite double; the partly written text is dropped and the
  // call fails as a whole.
  if (!encoded)
    return Error::make("json: unsupported value: the result holds a number JSON cannot carry");
  return text;
}

}  // namespace stridemark
