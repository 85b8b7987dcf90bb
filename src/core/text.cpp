/*
 * Reads, writes and trims UTF-8, and percent-encodes bytes. validUtf8Length is the one validity
 * check: decodeUtf8 trusts the length it returns, and the white-space helpers decode only
 * sequences it accepted, so invalid bytes never count as space. trimSpace strips the front by
 * decoding the first character and the back by finding the last whole sequence.
 */
#include "core/text.h"

namespace stridemark {

size_t validUtf8Length(std::string_view s, size_t i) {
  // Bytes past the end read as 0, which matches no rule below, so a sequence cut short by the end
  // of s gives 0 instead of reading out of range.
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? s[i + k] : 0; };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80 && i + k < s.size(); };
  unsigned char c = at(0);
  if (i >= s.size()) return 0;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 fall through to 0, since they could only start overlong two-byte forms.
  // Example: C3 A9 passes here and gives 2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char c1 = at(1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char c1 = at(1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // past U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Example: n = 2 with C3 A9 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 192 | 41 = 233, or 0xE9.
// No bounds are checked, so n must be a length validUtf8Length accepted at i.
uint32_t decodeUtf8(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Example: 0xE9 is below 0x800, so it gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Length of the Unicode white-space character at the start of s, or 0.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = validUtf8Length(s, 0);
  if (n == 0) return 0;
  switch (decodeUtf8(s, 0, n)) {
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
  // Tries the last 1, 2 and 3 bytes in turn and stops at the first that is one whole sequence; no
  // four-byte character is white space, so three is enough. Example: text ending in C3 A9 fails at
  // one byte, a lone continuation byte, and matches at two. That character is not space, so the
  // result is 0.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (validUtf8Length(tail, 0) == n) return leadingSpace(tail);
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
  // Each byte is split into two nibbles, so 0xFF gives "%FF" and a refused space without
  // plusForSpace gives "%20".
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
