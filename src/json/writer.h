// A JSON writer that appends to a string, with the output rules the program
// must keep: numbers as the shortest text that reads back as the same double
// (no exponent from 1e-6 up to 1e21), invalid UTF-8 written as \ufffd,
// U+2028 and U+2029 always escaped, and <, > and & escaped on request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace stridemark::json {

class Writer {
 public:
  explicit Writer(bool escapeHtml = false) : escapeHtml_(escapeHtml) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view s);
  void number(double d);
  void integer(int64_t n);
  void boolean(bool b);
  void null();
  // An already encoded JSON value, written as it is.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool escapeHtml_;
  bool needComma_ = false;
};

// Writes a generic value. When canonical, every object's members are
// written in ascending byte order of their names and numbers are
// re-formatted through their double value (the two go together: they are
// the re-encoding of tool results); otherwise members keep their order and
// numbers their text.
void writeValue(Writer& w, const Value& v, bool canonical);

// The JSON text of a double: shortest round-trip digits, exponent only
// outside 1e-6 <= |d| < 1e21, and e-7 rather than e-07.
std::string formatNumber(double d);

// Appends s as a quoted JSON string.
void appendQuoted(std::string& out, std::string_view s, bool escapeHtml);

}  // namespace stridemark::json
