// Splits the host's input stream into JSON texts.
//
// White space between texts is skipped. The byte right after a text, when
// more input follows, must be a line feed or a carriage return. At most
// 16 MiB may be taken for one text, counted from the end of the previous
// one, and texts may nest at most 1000 arrays and objects deep. The reader
// never holds more than the limit plus one read's worth of bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace stridemark {

inline constexpr size_t kMaxMessageBytes = 16777216;
inline constexpr int kMaxNesting = 1000;

class MessageReader {
 public:
  // read(buf, n) returns the count of bytes read (> 0), 0 at end of input,
  // kStopped when the input was ended on purpose (the host's signal), or
  // another negative value when the input failed.
  using ReadFn = std::function<long(char* buf, size_t n)>;
  // Ends the input as its end does, except that a text it cuts short is
  // dropped rather than failed: the host asked for the end, whatever it
  // was still sending.
  static constexpr long kStopped = -2;

  explicit MessageReader(ReadFn read, size_t maxBytes = kMaxMessageBytes)
      : read_(std::move(read)), maxBytes_(maxBytes) {}

  enum class Status { Message, End, Failed };

  // The next JSON text (not yet checked beyond its brackets and strings), or
  // End at a clean end of input or once the input was stopped, or Failed
  // with error() telling why.
  Status next(std::string& message);
  const std::string& error() const { return error_; }

 private:
  Status fail(std::string why);
  // Makes the byte at pos (counted from start_) available; false at
  // end/failure.
  bool fill(size_t pos);

  ReadFn read_;
  size_t maxBytes_;
  // Bytes read and not yet handed out are buf_[start_, end_). Reads land in
  // the room after end_, never in freshly cleared memory, and consumed text
  // is passed over, not moved: both cost time linear in the input, however
  // small the reads and the messages.
  std::string buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool inputEnded_ = false;
  bool inputStopped_ = false;
  bool inputFailed_ = false;
  bool afterMessage_ = false;
  std::string error_;
};

}  // namespace stridemark
