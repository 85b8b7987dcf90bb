/*
 * Renders texts and JSON values in the forms of Go's fmt verbs. quote walks a byte string one
 * UTF-8 sequence at a time and escapes whatever printable rejects, and quoteList joins such quotes
 * inside brackets. plain passes one output string down through appendPlain, which recurses over a
 * Value. Numbers are converted with numberToDouble and formatted by plainNumber, which chooses
 * fixed or exponent form from the exponent of the shortest scientific digits. Object keys are
 * sorted only for printing, and the Value keeps its stored order.
 */
#include "json/gofmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "json/reader.h"

namespace stridemark::json {

namespace {

// Characters that Go does not count as printable, beyond ASCII controls:
// the C1 controls, spaces other than U+0020, format characters, line and
// paragraph separators, private use and non-characters.
bool printable(uint32_t cp) {
  // ASCII controls and DEL are never printable.
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  if (cp <= 0xA0 || cp == 0xAD) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F))
    return false;
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // Every code point from U+F0000 up counts as private use here, so U+F0000 is written as
  // \U000f0000.
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
  // Masking the low bit catches the last two code points of every plane: U+1FFFE & 0xFFFE gives
  // 0xFFFE, and so does U+FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len = validUtf8Length(s, i);
    // A zero length means the byte at i starts no valid sequence. That single byte is escaped as
    // two hex digits (0xFF gives \xff), and the scan moves on by one byte.
    if (len == 0) {  // a byte that is not UTF-8
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      ++i;
      continue;
    }
    uint32_t cp = decodeUtf8(s, i, len);
    // The quote and backslash pass printable but still need a backslash inside a quoted text.
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (printable(cp)) {
      out.append(s.data() + i, len);
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          // Other ASCII controls take two hex digits (0x01 gives \x01), BMP code points take four,
          // and higher code points take eight, since the shift runs from 28 down to 0.
          if (cp < 0x80) {
            out += "\\x";
            out.push_back(hex[cp >> 4]);
            out.push_back(hex[cp & 0xF]);
          } else if (cp < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(cp >> shift) & 0xF]);
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(cp >> shift) & 0xF]);
          }
      }
    }
    // Advancing by the sequence length handles a multibyte character once, after its escape or
    // copy.
    i += len;
  }
  out.push_back('"');
  return out;
}

// Items are separated by single spaces with no commas, and an empty list gives "[]".
std::string quoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(' ');
    out += quote(items[i]);
  }
  out.push_back(']');
  return out;
}

namespace {

// %v of a double.
std::string plainNumber(double d) {
  // Go's %v writes infinities with an explicit sign.
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (std::isnan(d)) return "NaN";
  char buf[64];
  // With no precision given, to_chars produces the shortest digits that read back to the same
  // double, with at least two exponent digits: 1000000 gives "1e+06".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  std::string sci(buf, end);
  int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
  // %g with the shortest digits: the exponent form below 1e-4 and from 1e6 on.
  if (exponent < -4 || exponent >= 6) return sci;
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  (void)fec;
  return std::string(buf, fend);
}

// Appends rather than returns, so that a value nested deep is copied once,
// not once per level around it.
void appendPlain(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "<nil>";
      return;
    case Value::Type::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Type::Number: {
      double d = 0;
      // A number that numberToDouble refuses, such as 1e309, is written as its own text.
      out += numberToDouble(v.text(), d) ? plainNumber(d) : v.text();
      return;
    }
    case Value::Type::String:
      // Texts are written bare, without quotes or escapes.
      out += v.text();
      return;
    case Value::Type::Array:
      out += '[';
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i) out.push_back(' ');
        appendPlain(out, v.items()[i]);
      }
      out += ']';
      return;
    case Value::Type::Object: {
      // Sorting pointers orders the members by name without copying them or changing the Value,
      // and each nested object is sorted again at its own level.
      std::vector<const Member*> sorted;
      for (const Member& m : v.members()) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(),
                [](const Member* a, const Member* b) { return a->name() < b->name(); });
      out += "map[";
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out.push_back(' ');
        out += sorted[i]->name();
        out += ':';
        appendPlain(out, sorted[i]->value());
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string plain(const Value& v) {
  std::string out;
  appendPlain(out, v);
  return out;
}

}  // namespace stridemark::json
