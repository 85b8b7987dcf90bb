/*
 * Turns doubles, strings and generic values into JSON text appended to a string. Every Writer
 * method first calls separate() to place a comma if one is owed, then sets needComma_: a scalar or
 * a closed container owes one, while an opening bracket or a key does not. writeValue walks a
 * Value recursively through these methods, and formatNumber and appendQuoted encode each scalar.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace stridemark::json {

std::string formatNumber(double d) {
  char buf[64];
  double a = std::fabs(d);
  // Zero is left out of the exponent range because fabs(0) is below 1e-6, so it is written in
  // fixed form as "0"; the sign plays no part here.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  // With no precision given, to_chars writes the shortest digits that read back as the same
  // double, so 1e20 in fixed form is "100000000000000000000".
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, d,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;  // the buffer always suffices for the shortest form
  std::string s(buf, end);
  if (exponent) {
    size_t n = s.size();
    // For example, 1e-7 comes out as "1e-07": n is 5, and s[1], s[2] and s[3] are 'e', '-' and
    // '0', so index 3 is erased, leaving "1e-7". "1e-100" fails the test and stays as it is.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

void appendQuoted(std::string& out, std::string_view s, bool escapeHtml) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t len = validUtf8Length(s, i);
      if (len == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      uint32_t cp = decodeUtf8(s, i, len);
      if (cp == 0x2028 || cp == 0x2029) {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + i, len);
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || (escapeHtml && (c == '<' || c == '>' || c == '&'))) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void Writer::separate() {
  // needComma_ is false right after an opening bracket or a key, so a container's first item and a
  // key's value get no comma.
  if (needComma_) out_.push_back(',');
}

void Writer::beginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
}

void Writer::endObject() {
  out_.push_back('}');
  needComma_ = true;
}

void Writer::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
}

void Writer::endArray() {
  out_.push_back(']');
  needComma_ = true;
}

void Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name, escapeHtml_);
  out_.push_back(':');
  needComma_ = false;
}

void Writer::string(std::string_view s) {
  separate();
  appendQuoted(out_, s, escapeHtml_);
  needComma_ = true;
}

void Writer::number(double d) {
  separate();
  out_ += formatNumber(d);
  needComma_ = true;
}

void Writer::integer(int64_t n) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out_.append(buf, end);
  needComma_ = true;
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  needComma_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
}

void Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  needComma_ = true;
}

void writeValue(Writer& w, const Value& v, bool canonical) {
  switch (v.type()) {
    case Value::Type::Null:
      w.null();
      break;
    case Value::Type::Bool:
      w.boolean(v.asBool());
      break;
    case Value::Type::Number: {
      double d = 0;
      // A number whose text numberToDouble rejects keeps its written text, even in canonical mode.
      if (canonical && numberToDouble(v.text(), d)) {
        w.number(d);
      } else {
        w.raw(v.text());
      }
      break;
    }
    case Value::Type::String:
      w.string(v.text());
      break;
    case Value::Type::Array:
      w.beginArray();
      for (const Value& item : v.items()) writeValue(w, item, canonical);
      w.endArray();
      break;
    case Value::Type::Object: {
      w.beginObject();
      if (canonical) {
        // Pointers are sorted rather than the members themselves, so v is left unchanged.
        std::vector<const Member*> sorted;
        for (const Member& m : v.members()) sorted.push_back(&m);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Member* a, const Member* b) { return a->name() < b->name(); });
        for (const Member* m : sorted) {
          w.key(m->name());
          writeValue(w, m->value(), canonical);
        }
      } else {
        for (const Member& m : v.members()) {
          w.key(m.name());
          writeValue(w, m.value(), canonical);
        }
      }
      w.endObject();
      break;
    }
  }
}

}  // namespace stridemark::json
