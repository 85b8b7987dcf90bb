// A generic JSON value, for the few places that need a whole document:
// protocol messages, tool arguments and the re-reading of tool results.
// Garmin's answers never become one (they are decoded in one pass).
//
// A value takes eight bytes, and a member sixteen: a host's message of up to
// 16 MiB may hold millions of tiny values, and each must cost about what its
// text does. Scalars of up to seven bytes, and empty arrays and objects, are
// held in those eight bytes; anything bigger points to a block of its own.
// parse() measures the text first and then puts every block of the document
// into one allocation of exactly the size it needs, so reading costs no
// growing buffers and no allocation per value.
//
// Thread rules: none of its own; a value may be read from several threads
// at once while nothing changes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace stridemark::json {

class Member;

class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Value() = default;  // null
  Value(const Value& other);
  Value(Value&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { reset(); }

  static Value boolean(bool b);
  static Value number(std::string_view text);
  static Value string(std::string_view s);
  static Value array(std::vector<Value> items = {});
  static Value object();

  Type type() const;
  bool isNull() const { return bits_ == 0; }
  bool isObject() const { return type() == Type::Object; }
  bool isArray() const { return type() == Type::Array; }
  bool isString() const { return type() == Type::String; }
  bool isNumber() const { return type() == Type::Number; }
  bool isBool() const { return type() == Type::Bool; }

  bool asBool() const;
  // A string's content, or a number's text exactly as written (empty for
  // anything else). Valid while the value lives unchanged.
  std::string_view text() const;
  // An array's items (empty for anything else).
  std::span<const Value> items() const;
  // An object's members in order of first appearance; a repeated name keeps
  // its first place and its last value.
  std::span<const Member> members() const;

  // The member with this exact name, or nullptr. A scan: callers look up a
  // fixed handful of names, so an object costs time linear in its size.
  const Value* find(std::string_view name) const;
  // Adds a member, replacing the value of one with the same name (a value
  // that is not an object becomes an empty one first). A scan and a copy:
  // for the small objects the program builds itself, never for input.
  void set(std::string_view name, Value value);

 private:
  friend class Member;
  friend class Store;

  void reset();

  uint64_t bits_ = 0;
};

// One member of an object.
class Member {
 public:
  std::string_view name() const { return name_.text(); }
  const Value& value() const { return value_; }

 private:
  friend class Value;
  friend class Store;

  Value name_;  // a string
  Value value_;
};

// Parses a complete text holding exactly one value, white space around it
// allowed. Returns false on any error, with out unchanged.
bool parse(std::string_view text, Value& out, int maxDepth = 1000);

// A number's value as a double, the way a JSON decoder into float64 reads it.
// Returns false when it lies beyond the range of a double.
bool numberToDouble(std::string_view text, double& out);

}  // namespace stridemark::json
