#include "server/framing.h"

#include <algorithm>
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
  start_ = end_ = 0;
  return Status::Failed;
}

bool MessageReader::fill(size_t pos) {
  while (start_ + pos >= end_) {
    if (inputEnded_ || inputFailed_) return false;
    if (start_ == end_) start_ = end_ = 0;
    if (end_ == buf_.size()) {
      // Full: move the unread bytes to the front when that frees at least as
      // much as it moves (or the buffer may not grow), else grow.
      const size_t live = end_ - start_;
      const size_t cap = maxBytes_ + kReadChunk;
      if (start_ > 0 && (start_ >= live || buf_.size() >= cap)) {
        std::memmove(buf_.data(), buf_.data() + start_, live);
        start_ = 0;
        end_ = live;
      } else {
        buf_.resize(std::min(std::max(buf_.size() * 2, kReadChunk), std::max(cap, end_ + 1)));
      }
    }
    long n = read_(buf_.data() + end_, std::min(kReadChunk, buf_.size() - end_));
    if (n > 0) end_ += static_cast<size_t>(n);
    if (n == 0 || n == kStopped) inputEnded_ = true;
    if (n == kStopped) inputStopped_ = true;
    if (n < 0 && n != kStopped) inputFailed_ = true;
  }
  return true;
}

MessageReader::Status MessageReader::next(std::string& message) {
  // The text before was handed out without looking past it, so that the
  // host's answer is never held up by a read; check what follows it now.
  if (afterMessage_) {
    afterMessage_ = false;
    if (fill(0)) {
      if (buf_[start_] != '\n' && buf_[start_] != '\r')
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
      start_ = end_ = 0;
      return Status::End;
    }
    if (!isSpace(buf_[start_ + pos])) break;
    ++pos;
  }
  // Drop the white space so that the buffer holds at most the limit.
  const size_t skipped = pos;
  start_ += pos;
  pos = 0;

  char first = buf_[start_];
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
      if (inputStopped_) {
        buf_.clear();
        start_ = end_ = 0;
        return Status::End;
      }
      return fail("unexpected end of JSON input");
    }
    // Scan what is buffered, bounded by the limit.
    const size_t avail = end_ - start_;
    size_t end = std::min(avail, maxBytes_ - skipped);
    const char* data = buf_.data() + start_;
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
          if (pos + 1 < avail && data[pos + 1] != '\n' && data[pos + 1] != '\r')
            return fail("invalid trailing data at the end of stream");
          message.assign(data, pos + 1);
          start_ += pos + 1;
          afterMessage_ = true;
          return Status::Message;
        }
      }
    }
  }
}

}  // namespace stridemark
