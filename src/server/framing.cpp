#include "server/framing.h"

#include <cstring>

namespace stridemark {

namespace {
constexpr size_t kReadChunk = 65536;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

MessageReader::Status MessageReader::fail(std::string why) {
  error_ = std::move(why);
  buf_.clear();
  buf_.shrink_to_fit();
  return Status::Failed;
}

bool MessageReader::fill(size_t pos) {
  while (pos >= buf_.size()) {
    if (inputEnded_ || inputFailed_) return false;
    size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    long n = read_(buf_.data() + old, kReadChunk);
    buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) inputEnded_ = true;
    if (n < 0) inputFailed_ = true;
  }
  return true;
}

MessageReader::Status MessageReader::next(std::string& message) {
  // The text before was handed out without looking past it, so that the
  // host's answer is never held up by a read; check what follows it now.
  if (afterMessage_) {
    afterMessage_ = false;
    if (fill(0)) {
      if (buf_[0] != '\n' && buf_[0] != '\r')
        return fail("invalid trailing data at the end of stream");
    } else if (inputFailed_) {
      return fail("read error");
    }
  }

  size_t pos = 0;
  // White space before the text counts towards its limit.
  while (true) {
    if (pos >= maxBytes_)
      return fail("inbound JSON-RPC frame exceeded the configured maximum line length");
    if (!fill(pos)) {
      if (inputFailed_) return fail("read error");
      buf_.clear();
      return Status::End;
    }
    if (!isSpace(buf_[pos])) break;
    ++pos;
  }
  // Drop the white space so that the buffer holds at most the limit.
  const size_t skipped = pos;
  buf_.erase(0, pos);
  pos = 0;

  char first = buf_[0];
  if (first != '{' && first != '[') {
    // A scalar cannot be a message; no need to read it to its end.
    return fail("invalid JSON-RPC message");
  }

  int depth = 0;
  bool inString = false;
  bool escaped = false;
  while (true) {
    if (skipped + pos >= maxBytes_)
      return fail("inbound JSON-RPC frame exceeded the configured maximum line length");
    if (!fill(pos)) {
      if (inputFailed_) return fail("read error");
      return fail("unexpected end of JSON input");
    }
    // Scan what is buffered, bounded by the limit.
    size_t end = std::min(buf_.size(), maxBytes_ - skipped);
    const char* data = buf_.data();
    for (; pos < end; ++pos) {
      char c = data[pos];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        if (++depth > kMaxNesting) return fail("json: exceeded maximum nesting depth of 1000");
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          // When the next byte is already here, judge it now, so that a text
          // with trailing data is not answered; otherwise judge it on the
          // next call rather than hold up the answer waiting for it.
          if (pos + 1 < buf_.size() && data[pos + 1] != '\n' && data[pos + 1] != '\r')
            return fail("invalid trailing data at the end of stream");
          message.assign(data, pos + 1);
          buf_.erase(0, pos + 1);
          afterMessage_ = true;
          return Status::Message;
        }
      }
    }
  }
}

}  // namespace stridemark
