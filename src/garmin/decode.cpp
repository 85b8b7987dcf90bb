// The decoding of Garmin's activity search answer (decodeActivities in
// garmin.h): one pass over the text with the JSON reader, keeping only the
// members an activity holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "garmin/garmin.h"
#include "json/reader.h"
#include "json/value.h"

namespace stridemark {

namespace {

// Far deeper than any real answer; skipping is iterative, so this bounds
// memory, not the stack.
constexpr int kMaxDepth = 10000;

// A member name folded for matching, under Unicode simple case folding:
// ASCII letters to lower case, U+017F LONG S to 's' and U+212A KELVIN SIGN to
// 'k'. No other character folds onto ASCII and every key is ASCII, so a name
// with any other non-ASCII character matches nothing; nor does one longer
// than the longest key. Such names fold to the empty text.
class FoldedName {
 public:
  explicit FoldedName(std::string_view name) {
    if (!fold(name)) n_ = 0;
  }
  bool operator==(std::string_view key) const { return std::string_view(buf_, n_) == key; }

 private:
  bool fold(std::string_view name) {
    // Most of Garmin's members are none of ours: turn them away cheaply. The
    // longest name that can match is "\u017FtartTimeLocal", 15 bytes, and
    // every key begins with a, d, s or t (or the long s, lead byte C5).
    if (name.empty() || name.size() > 15) return false;
    if (std::string_view("adstADST\xC5").find(name[0]) == std::string_view::npos) return false;
    for (size_t i = 0; i < name.size(); ++n_) {
      unsigned char c = name[i];
      if (c < 0x80) {
        buf_[n_] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        i += 1;
      } else if (name.substr(i, 2) == "\xC5\xBF") {
        buf_[n_] = 's';
        i += 2;
      } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
        buf_[n_] = 'k';
        i += 3;
      } else {
        return false;
      }
    }
    return true;
  }

  char buf_[15];  // longer names were turned away
  size_t n_ = 0;
};

class ActivityDecoder {
 public:
  explicit ActivityDecoder(std::string_view body) : r_(body, kMaxDepth) {}

  bool decode(std::vector<GarminActivity>& out) {
    if (r_.peek() == json::Kind::Null) return false;  // no list at all
    if (!r_.beginArray()) return false;
    while (r_.nextElement()) {
      GarminActivity& rec = out.emplace_back();
      if (!element(rec)) return false;
    }
    return !r_.failed() && r_.atEnd();
  }

 private:
  // A null, or an object whose members go to `member` one by one (it reads
  // each value). False for any other value or when a member fails.
  template <typename MemberFn>
  bool nullOrObject(MemberFn member) {
    switch (r_.peek()) {
      case json::Kind::Null:
        return r_.readNull();
      case json::Kind::Object:
        break;
      default:
        return false;
    }
    r_.beginObject();
    while (r_.nextMember(name_, nameScratch_)) {
      if (!member()) return false;
    }
    return !r_.failed();
  }

  bool element(GarminActivity& rec) {
    return nullOrObject([&] { return member(rec); });
  }

  bool member(GarminActivity& rec) {
    FoldedName name(name_);
    if (name == "activityid") return id(rec.id);
    if (name == "activityname") return text(rec.name);
    if (name == "starttimelocal") return text(rec.start);
    if (name == "activitytype") return type(rec);
    if (name == "distance") return number(rec.distance);
    if (name == "duration") return number(rec.duration);
    return skip();
  }

  // Passes over an unwanted value. Numbers, the commonest, go straight to
  // the reader's number check.
  bool skip() {
    std::string_view t;
    return r_.peek() == json::Kind::Number ? r_.readNumber(t) : r_.skipValue();
  }

  bool id(std::string& out) {
    switch (r_.peek()) {
      case json::Kind::Null:
        return r_.readNull();
      case json::Kind::Number: {
        std::string_view t;
        if (!r_.readNumber(t)) return false;
        out.assign(t);
        return true;
      }
      case json::Kind::String:
        if (!r_.readString(scratch_) || !json::isNumber(scratch_)) return false;
        out = scratch_;
        return true;
      default:
        return false;
    }
  }

  bool text(std::string& out) {
    switch (r_.peek()) {
      case json::Kind::Null:
        return r_.readNull();
      case json::Kind::String:
        return r_.readString(out);
      default:
        return false;
    }
  }

  bool number(std::optional<double>& out) {
    switch (r_.peek()) {
      case json::Kind::Null:
        out.reset();
        return r_.readNull();
      case json::Kind::Number: {
        std::string_view t;
        double d;
        if (!r_.readNumber(t) || !json::numberToDouble(t, d)) return false;
        out = d;
        return true;
      }
      default:
        return false;
    }
  }

  bool type(GarminActivity& rec) {
    return nullOrObject(
        [&] { return FoldedName(name_) == "typekey" ? text(rec.typeKey) : skip(); });
  }

  json::Reader r_;
  std::string_view name_;
  std::string nameScratch_, scratch_;
};

}  // namespace

bool decodeActivities(std::string_view body, std::vector<GarminActivity>& out) {
  out.clear();
  if (ActivityDecoder(body).decode(out)) return true;
  out.clear();
  return false;
}

}  // namespace stridemark
