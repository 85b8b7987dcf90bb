/*
 * A strict, single-pass pull reader over a borrowed text, driven by one position pos_ that every
 * call advances. peek() skips white space and classifies the next value by its first byte only,
 * and the read, begin and next calls then check and consume the rest. Containers share depth_ and
 * expectFirst_, so nextElement or nextName must be called before each item. Strings go through one
 * templated decoder with three sinks: one builds a std::string, one only counts bytes, and one
 * fills a caller's span. Any failure sets failed_, and the guarded calls return false from then
 * on.
 */
#include "json/reader.h"

#include <cstring>

#include "core/text.h"

namespace stridemark::json {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr uint32_t kReplacement = 0xFFFD;

// Index of the first byte at or after p that ends a plain run inside a
// string: a quote, a backslash, a control character or, with stopAtHigh,
// a byte of a non-ASCII character. Eight bytes at a time where possible.
size_t scanPlain(const char* s, size_t p, size_t n, bool stopAtHigh) {
  // hasZero(v) is nonzero when some byte of v is zero. XOR with a broadcast character zeroes the
  // bytes equal to it, and the third term flags bytes below 0x20.
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
  while (p + 8 <= n) {
    uint64_t v;
    std::memcpy(&v, s + p, 8);
    uint64_t special =
        hasZero(v ^ (ones * '"')) | hasZero(v ^ (ones * '\\')) | ((v - ones * 0x20) & ~v & highs);
    if (stopAtHigh) special |= v & highs;
    // A flagged word may be inexact, so the byte loop below finds the exact stopping byte.
    if (special) break;
    p += 8;
  }
  for (; p < n; ++p) {
    unsigned char c = s[p];
    if (c == '"' || c == '\\' || c < 0x20 || (stopAtHigh && c >= 0x80)) break;
  }
  return p;
}

// Length of the JSON number (RFC 8259 grammar) starting at s[i]: the
// longest run that forms one, or 0 when none starts there or it breaks off
// (a "-", "." or exponent without digits). The reader checks numbers with
// this grammar too.
size_t numberLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  auto digitAt = [&](size_t p) { return p < n && isDigit(static_cast<unsigned char>(s[p])); };
  size_t p = i;
  if (p < n && s[p] == '-') ++p;
  if (!digitAt(p)) return 0;
  // A leading zero ends the integer part, so for "01" the length is 1 and isNumber("01") is false.
  if (s[p] == '0') {
    ++p;
  } else {
    while (digitAt(p)) ++p;
  }
  if (p < n && s[p] == '.') {
    ++p;
    // "1." and "1.e5" return 0 rather than a shorter length.
    if (!digitAt(p)) return 0;
    while (digitAt(p)) ++p;
  }
  if (p < n && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    if (!digitAt(p)) return 0;
    while (digitAt(p)) ++p;
  }
  // For "-12.5e+3" p ends at 8, so the length is 8.
  return p - i;
}

}  // namespace

bool isNumber(std::string_view s) {
  size_t n = numberLength(s, 0);
  return n != 0 && n == s.size();
}

// Returns false so callers can write `return fail();`.
bool Reader::fail() {
  failed_ = true;
  return false;
}

void Reader::skipSpace() {
  while (pos_ < text_.size() && isSpace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

Kind Reader::peek() {
  if (failed_) return Kind::Invalid;
  skipSpace();
  if (pos_ >= text_.size()) return Kind::Invalid;
  // Only the first byte is looked at, so "nul" peeks as Null and readNull then fails in literal().
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 'f':
      return Kind::False;
    case 't':
      return Kind::True;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
      return Kind::Number;
    default:
      return isDigit(static_cast<unsigned char>(text_[pos_])) ? Kind::Number : Kind::Invalid;
  }
}

bool Reader::literal(std::string_view word) {
  // substr clamps at the end of the text, so a truncated word compares unequal instead of reading
  // past it.
  if (text_.substr(pos_, word.size()) != word) return fail();
  pos_ += word.size();
  return true;
}

bool Reader::readNull() {
  if (peek() != Kind::Null) return fail();
  return literal("null");
}

bool Reader::readBool(bool& out) {
  Kind k = peek();
  if (k == Kind::True) {
    out = true;
    return literal("true");
  }
  if (k == Kind::False) {
    out = false;
    return literal("false");
  }
  return fail();
}

bool Reader::readNumber(std::string_view& out) {
  if (peek() != Kind::Number) return fail();
  // A lone "-" peeks as Number but has length 0, so it fails here.
  size_t n = numberLength(text_, pos_);
  if (n == 0) return fail();
  out = text_.substr(pos_, n);
  pos_ += n;
  return true;
}

namespace {

// Where decodeString puts what it decodes.
struct StringSink {
  // Bytes are appended as they are decoded, so on failure out holds a partial result.
  std::string& out;
  void append(const char* s, size_t n) { out.append(s, n); }
  void codePoint(uint32_t cp) { appendUtf8(out, cp); }
};

// Adds the same byte counts StringSink would produce, so measureString matches readString exactly.
struct CountingSink {
  size_t length = 0;
  void append(const char*, size_t n) { length += n; }
  void codePoint(uint32_t cp) {
    std::string encoded;  // within the short-string buffer: no allocation
    appendUtf8(encoded, cp);
    length += encoded.size();
  }
};

struct SpanSink {
  std::span<char> out;
  size_t at = 0;
  bool overflow = false;
  void append(const char* s, size_t n) {
    // at only grows by lengths already checked against the space, so out.size() - at cannot wrap.
    // Once overflow is set, readString fails.
    if (n > out.size() - at) {
      overflow = true;
      return;
    }
    std::memcpy(out.data() + at, s, n);
    at += n;
  }
  void codePoint(uint32_t cp) {
    std::string encoded;
    appendUtf8(encoded, cp);
    append(encoded.data(), encoded.size());
  }
};

}  // namespace

template <class Sink>
bool Reader::decodeString(Sink& out) {
  if (peek() != Kind::String) return fail();
  const char* s = text_.data();
  const size_t n = text_.size();
  // Starts past the opening quote, which peek() has just confirmed.
  size_t p = pos_ + 1;
  while (true) {
    // Copy the plain run up to the next byte that needs attention.
    size_t run = scanPlain(s, p, n, true);
    out.append(s + p, run - p);
    p = run;
    if (p >= n) return fail();  // unterminated
    unsigned char c = s[p];
    if (c == '"') {
      pos_ = p + 1;
      return true;
    }
    if (c < 0x20) return fail();  // raw control character
    if (c >= 0x80) {
      // A zero length means the bytes at p are not valid UTF-8. That byte alone becomes U+FFFD and
      // is skipped, and decoding resumes at the next byte.
      size_t len = validUtf8Length(text_, p);
      if (len == 0) {
        out.codePoint(kReplacement);
        ++p;
      } else {
        out.append(s + p, len);
        p += len;
      }
      continue;
    }
    // Escape sequence.
    if (p + 1 >= n) return fail();
    char e = s[p + 1];
    p += 2;
    switch (e) {
      case '"':
        out.append("\"", 1);
        break;
      case '\\':
        out.append("\\", 1);
        break;
      case '/':
        out.append("/", 1);
        break;
      case 'b':
        out.append("\b", 1);
        break;
      case 'f':
        out.append("\f", 1);
        break;
      case 'n':
        out.append("\n", 1);
        break;
      case 'r':
        out.append("\r", 1);
        break;
      case 't':
        out.append("\t", 1);
        break;
      case 'u': {
        // Reads exactly four hex digits in either case. It fails if fewer than four bytes remain.
        auto hex4 = [&](size_t at, uint32_t& v) {
          if (at + 4 > n) return false;
          v = 0;
          for (size_t k = 0; k < 4; ++k) {
            int h = hexValue(static_cast<unsigned char>(s[at + k]));
            if (h < 0) return false;
            v = v << 4 | static_cast<uint32_t>(h);
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(p, cp)) return fail();
        p += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          uint32_t low;
          if (p + 1 < n && s[p] == '\\' && s[p + 1] == 'u' && hex4(p + 2, low) && low >= 0xDC00 &&
              low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          } else {
            // p is not advanced here, so whatever followed an unpaired high surrogate is decoded
            // on its own.
            cp = kReplacement;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = kReplacement;
        }
        out.codePoint(cp);
        break;
      }
      default:
        return fail();
    }
  }
}

bool Reader::readString(std::string& out) {
  out.clear();
  StringSink sink{out};
  return decodeString(sink);
}

bool Reader::measureString(size_t& length) {
  CountingSink sink;
  if (!decodeString(sink)) return false;
  length = sink.length;
  return true;
}

bool Reader::readString(std::span<char> out) {
  SpanSink sink{out};
  if (!decodeString(sink)) return false;
  // A span larger than the content fails too, since the length must match exactly.
  if (sink.overflow || sink.at != out.size()) return fail();
  return true;
}

bool Reader::enter() {
  // The depth is counted before the bracket is consumed. Past maxDepth_, tooDeep_ separates this
  // failure from a syntax error.
  if (++depth_ > maxDepth_) {
    tooDeep_ = true;
    return fail();
  }
  ++pos_;
  // Lets the first item follow without a comma.
  expectFirst_ = true;
  return true;
}

bool Reader::beginArray() {
  if (peek() != Kind::Array) return fail();
  return enter();
}

bool Reader::beginObject() {
  if (peek() != Kind::Object) return fail();
  return enter();
}

bool Reader::nextElement() {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size()) return fail();
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    // Clearing the flag makes the enclosing container's next call require a comma.
    expectFirst_ = false;
    return false;
  }
  if (expectFirst_) {
    expectFirst_ = false;
    return true;
  }
  // Example: in "[1,]" the comma is consumed and true returned, then the caller's read sees ']',
  // which peeks Invalid and fails.
  if (c != ',') return fail();
  ++pos_;
  return true;
}

bool Reader::nextMember(std::string& name) {
  std::string_view view;
  if (!nextMember(view, name)) return false;
  // nextMember(view, name) uses name as its scratch, so when the view already points into name the
  // copy is skipped.
  if (view.data() != name.data()) name.assign(view);
  return true;
}

bool Reader::nextMember(std::string_view& name, std::string& scratch) {
  if (!nextName()) return false;
  // Plain names (the usual case) are viewed in place.
  const size_t n = text_.size();
  // nextName left pos_ on the opening quote. Only a run ending at a quote is plain; any escape,
  // control byte or non-ASCII byte sends the name through full decoding.
  size_t p = scanPlain(text_.data(), pos_ + 1, n, true);
  if (p < n && text_[p] == '"') {
    name = text_.substr(pos_ + 1, p - pos_ - 1);
    pos_ = p + 1;
  } else {
    if (!readString(scratch)) return false;
    name = scratch;
  }
  return endName();
}

bool Reader::nextName() {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size()) return fail();
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    expectFirst_ = false;
    return false;
  }
  if (expectFirst_) {
    expectFirst_ = false;
  } else {
    if (c != ',') return fail();
    ++pos_;
    skipSpace();
  }
  // The opening quote is checked but not consumed, so the caller's string read starts on it.
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail();
  return true;
}

bool Reader::endName() {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail();
  ++pos_;
  return true;
}

bool Reader::skipString() {
  // Checks the string without building it.
  const char* s = text_.data();
  const size_t n = text_.size();
  size_t p = pos_ + 1;
  while (p < n) {
    // With stopAtHigh false, non-ASCII bytes are passed over unchecked.
    p = scanPlain(s, p, n, false);
    if (p >= n) break;
    unsigned char c = s[p];
    if (c == '"') {
      pos_ = p + 1;
      return true;
    }
    if (c < 0x20) return fail();
    if (c == '\\') {
      if (p + 1 >= n) return fail();
      char e = s[p + 1];
      if (e == 'u') {
        for (size_t k = 2; k < 6; ++k)
          if (p + k >= n || hexValue(static_cast<unsigned char>(s[p + k])) < 0) return fail();
        p += 6;
      } else if (e != '\0' && std::strchr("\"\\/bfnrt", e) != nullptr) {
        p += 2;
      } else {
        return fail();
      }
      continue;
    }
    ++p;  // invalid UTF-8 is accepted here too
  }
  // The text ended before a closing quote.
  return fail();
}

bool Reader::skipScalar(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return readNull();
    case Kind::True:
    case Kind::False: {
      bool b;
      return readBool(b);
    }
    case Kind::Number: {
      std::string_view t;
      return readNumber(t);
    }
    case Kind::String:
      return skipString();
    default:
      return fail();
  }
}

// Iterative, so that the depth bound and not the stack limits nesting.
bool Reader::skipValue() {
  std::string open;  // '[' or '{' for each container entered here
  std::string_view name;
  std::string scratch;
  while (true) {
    Kind kind = peek();
    if (kind == Kind::Array || kind == Kind::Object) {
      bool isArray = kind == Kind::Array;
      // Entering still goes through enter(), so maxDepth_ bounds this walk too.
      if (!(isArray ? beginArray() : beginObject())) return false;
      open.push_back(isArray ? '[' : '{');
      bool more = isArray ? nextElement() : nextMember(name, scratch);
      // false from nextElement or nextMember means either an empty container or an error, and
      // failed_ tells them apart.
      if (failed_) return false;
      if (more) continue;  // on to the container's first value
      open.pop_back();     // it was empty
    } else if (!skipScalar(kind)) {
      return false;
    }
    // A value has been passed over: move on within the enclosing containers.
    while (true) {
      if (open.empty()) return true;
      bool more = open.back() == '[' ? nextElement() : nextMember(name, scratch);
      if (failed_) return false;
      if (more) break;
      open.pop_back();
    }
  }
}

bool Reader::atEnd() {
  // Does not look at failed_, so callers check failed() separately.
  skipSpace();
  return pos_ >= text_.size();
}

}  // namespace stridemark::json
