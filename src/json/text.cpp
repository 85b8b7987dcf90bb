#include "json/text.h"

#include "json/reader.h"

namespace stridemark {

namespace {

// Length of the Unicode white-space character at the start of s, or 0.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = json::validUtf8Length(s, 0);
  if (n == 0) return 0;
  switch (json::decodeUtf8(s, 0, n)) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return n;
    default:
      return 0;
  }
}

// Length of the Unicode white-space character at the end of s, or 0. Every
// such character's encoding begins with a lead byte, so a match on the last
// one to three bytes cannot be the tail of some other character.
size_t trailingSpace(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (json::validUtf8Length(tail, 0) == n) return leadingSpace(tail);
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void appendPercentEncoded(std::string& out, std::string_view s, bool (*keep)(unsigned char),
                          bool plusForSpace) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && plusForSpace) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace stridemark
