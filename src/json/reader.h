// A strict, one-pass JSON reader (RFC 8259) that builds nothing it is not
// asked for.
//
// The caller walks the text value by value: peek() tells what comes next,
// the read*() calls consume scalars, beginArray()/nextElement() and
// beginObject()/nextMember() walk containers, and skipValue() passes over
// anything unwanted without keeping it. Two rules set it apart from common
// readers: a number is handed back as its text exactly as written, and bytes
// in a string that are not valid UTF-8 are accepted, each replaced by U+FFFD
// (so is an unpaired \u surrogate escape).
//
// Errors are sticky: after the first failure every call returns false (or
// Kind::Invalid) and failed() is true. The reader never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace stridemark::json {

enum class Kind { Null, False, True, Number, String, Array, Object, Invalid };

class Reader {
 public:
  // maxDepth bounds how many arrays and objects may be open at once.
  explicit Reader(std::string_view text, int maxDepth = 1000) : text_(text), maxDepth_(maxDepth) {}

  // The kind of the next value, judged from its first byte (white space
  // skipped). Invalid at the end of the text or on a byte no value starts with.
  Kind peek();

  bool readNull();
  bool readBool(bool& out);
  // The number's text exactly as written, after checking its grammar.
  bool readNumber(std::string_view& text);
  // The string's content with escapes resolved and invalid UTF-8 replaced.
  bool readString(std::string& out);
  // The length of the string's content as readString gives it, checking the
  // string but building nothing.
  bool measureString(size_t& length);
  // The string's content into out, which must have exactly that length.
  bool readString(std::span<char> out);

  // Containers. After beginArray(), call nextElement() before each element:
  // it returns true when an element follows and false (consuming the "]")
  // at the end. Objects work the same way, with nextMember() also reading
  // the member's name; the caller then reads or skips the value.
  bool beginArray();
  bool nextElement();
  bool beginObject();
  bool nextMember(std::string& name);
  // The same, without copying a name that needs no decoding: name views the
  // text itself, or scratch when escapes or invalid UTF-8 had to be resolved.
  // The view stays valid until the next call that uses scratch.
  bool nextMember(std::string_view& name, std::string& scratch);
  // The same in two steps, for a caller that reads the name itself:
  // nextName() stops at the name (true) or at the end of the object, and
  // after the name is read, endName() passes the ":" that follows it.
  bool nextName();
  bool endName();

  // Passes over one whole value of any kind, checking it but keeping nothing.
  bool skipValue();

  // True when only white space remains.
  bool atEnd();

  bool failed() const { return failed_; }
  // True when the failure was the nesting bound, not a syntax error.
  bool tooDeep() const { return tooDeep_; }

 private:
  bool fail();
  void skipSpace();
  bool literal(std::string_view word);
  bool enter();
  bool skipString();
  bool skipScalar(Kind kind);
  template <class Sink>
  bool decodeString(Sink& sink);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  int maxDepth_;
  bool expectFirst_ = false;
  bool failed_ = false;
  bool tooDeep_ = false;
};

// True when the whole of s is one JSON number, with no white space around it.
bool isNumber(std::string_view s);

}  // namespace stridemark::json
