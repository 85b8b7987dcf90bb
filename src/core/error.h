// The one error type of the program.
//
// An Error is either "no error" (the default) or a failure carrying one
// complete sentence meant for the user. Callers pass errors up unchanged;
// nothing is ever prefixed or wrapped. Two Error values are equal only when
// they are the very same value, so the fixed errors (errContextCanceled
// below, and the constants other modules make once with Error::make, such as
// errDialogCanceled) can be recognised by identity, never by text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace stridemark {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A fresh failure value: equal to no other Error, even one with the same text.
  static Error make(std::string_view text) {
    Error e;
    e.text_ = std::make_shared<const std::string>(text);
    return e;
  }

  // True when this is a failure.
  explicit operator bool() const { return text_ != nullptr; }
  bool ok() const { return text_ == nullptr; }

  // The sentence shown to the user; empty for "no error".
  const std::string& text() const {
    static const std::string none;
    return text_ ? *text_ : none;
  }

  // Identity, not text: copies of one value compare equal, fresh values never do.
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A value together with the error of the operation that produced it. On
// failure the value is meaningless and callers must not look at it.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: success converts implicitly
  Result(Error e) : err(std::move(e)) {}  // NOLINT: failure converts implicitly
};

// The error a cancelled call context reports.
extern const Error errContextCanceled;

}  // namespace stridemark
