// A generic JSON value, for the few places that need a whole document:
// protocol messages, tool arguments and the re-reading of tool results.
// Garmin's answers never become one (they are decoded in one pass).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.h"

namespace stridemark::json {

class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Value() = default;  // null
  static Value boolean(bool b);
  static Value number(std::string text);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object();

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isObject() const { return type_ == Type::Object; }
  bool isArray() const { return type_ == Type::Array; }
  bool isString() const { return type_ == Type::String; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isBool() const { return type_ == Type::Bool; }

  bool asBool() const { return bool_; }
  // A string's content, or a number's text exactly as written.
  const std::string& text() const;
  // An array's items (empty for anything else).
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  // An object's members in order of first appearance; a repeated name keeps
  // its first place and its last value.
  const std::vector<std::pair<std::string, Value>>& members() const;

  // The member with this exact name, or nullptr. A scan: callers look up a
  // fixed handful of names, so an object costs time linear in its size.
  const Value* find(std::string_view name) const;
  // Adds a member, replacing the value of one with the same name. A scan
  // too: for objects the program builds itself, never for input.
  void set(std::string name, Value value);

 private:
  friend bool readValue(Reader& reader, Value& out);
  // Applies set's rule for repeated names to members appended as read, in
  // O(n log n) for n members.
  void dropRepeatedNames();

  using Items = std::vector<Value>;
  using Members = std::vector<std::pair<std::string, Value>>;
  Members& ownMembers();

  Type type_ = Type::Null;
  bool bool_ = false;
  // Text, items or members, whichever the type has: one of them at a time
  // keeps a value small (48 bytes), which matters for wide input.
  std::variant<std::string, Items, Members> data_;
};

// Parses a complete text holding exactly one value, white space around it
// allowed. Returns false on any error.
bool parse(std::string_view text, Value& out, int maxDepth = 1000);

// A number's value as a double, the way a JSON decoder into float64 reads it.
// Returns false when it lies beyond the range of a double.
bool numberToDouble(std::string_view text, double& out);

}  // namespace stridemark::json
