/*
 * Builds the default client and holds the checks both platform clients run before anything is
 * sent. A method must be a non-empty run of token characters. A URL may hold only printable ASCII
 * without spaces. A header value may hold anything but CR, LF and NUL.
 */
#include "garmin/http.h"

namespace stridemark {

namespace {

// The limit covers the whole exchange, from connect to the last body byte, not each read.
constexpr std::chrono::milliseconds kExchangeLimit{25000};

bool isTchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpClient newHttpClient() { return newHttpClientWithLimit(kExchangeLimit); }

bool isHttpToken(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (!isTchar(c)) return false;
  }
  return true;
}

bool isPlainUrl(std::string_view url) {
  for (unsigned char c : url) {
    // Every byte up to and including space (0x20) fails, and so does every byte from DEL (0x7f)
    // up, so tabs and all UTF-8 bytes are refused; an empty URL passes here and fails when it is
    // parsed.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool isHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace stridemark
