#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace stridemark::json {

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::Bool;
  v.bool_ = b;
  return v;
}

Value Value::number(std::string text) {
  Value v;
  v.type_ = Type::Number;
  v.data_ = std::move(text);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::String;
  v.data_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::Array;
  v.data_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.type_ = Type::Object;
  v.data_ = Members();
  return v;
}

const std::string& Value::text() const {
  static const std::string none;
  const std::string* s = std::get_if<std::string>(&data_);
  return s ? *s : none;
}

const std::vector<Value>& Value::items() const {
  static const Items none;
  const Items* items = std::get_if<Items>(&data_);
  return items ? *items : none;
}

std::vector<Value>& Value::items() {
  if (!std::holds_alternative<Items>(data_)) data_ = Items();
  return std::get<Items>(data_);
}

const std::vector<std::pair<std::string, Value>>& Value::members() const {
  static const Members none;
  const Members* members = std::get_if<Members>(&data_);
  return members ? *members : none;
}

Value::Members& Value::ownMembers() {
  if (!std::holds_alternative<Members>(data_)) data_ = Members();
  return std::get<Members>(data_);
}

const Value* Value::find(std::string_view name) const {
  for (const auto& [key, value] : members())
    if (key == name) return &value;
  return nullptr;
}

void Value::set(std::string name, Value value) {
  Members& members = ownMembers();
  for (auto& [key, existing] : members) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(name), std::move(value));
}

// Sorting, not hashing: the host chooses the names, and a hash it can
// predict lets it make every name collide; a sort stays O(n log n) whatever
// the names are. Small objects, the usual case, are checked pairwise.
void Value::dropRepeatedNames() {
  constexpr size_t kPairwise = 16;
  Members& members = ownMembers();
  const size_t n = members.size();
  if (n < 2) return;
  std::vector<char> keep(n, 1);
  if (n <= kPairwise) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t k = 0; k < i; ++k) {
        if (keep[k] && members[k].first == members[i].first) {
          members[k].second = std::move(members[i].second);
          keep[i] = 0;
          break;
        }
      }
    }
  } else {
    // Equal names end up side by side, in order of appearance: the first
    // keeps its place and takes the last one's value. The sort orders by
    // each name's first eight bytes where they differ, which keeps it
    // within one array, and looks at the names themselves only for ties.
    struct Key {
      uint64_t head;
      size_t at;
    };
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i) {
      const std::string& name = members[i].first;
      uint64_t head = 0;
      for (size_t k = 0; k < 8; ++k)
        head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
      keys[i] = {head, i};
    }
    auto same = [&](const Key& a, const Key& b) {
      return a.head == b.head && members[a.at].first == members[b.at].first;
    };
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      if (a.head != b.head) return a.head < b.head;
      int c = members[a.at].first.compare(members[b.at].first);
      return c != 0 ? c < 0 : a.at < b.at;
    });
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && same(keys[j], keys[i])) ++j;
      if (j - i > 1) {
        members[keys[i].at].second = std::move(members[keys[j - 1].at].second);
        for (size_t k = i + 1; k < j; ++k) keep[keys[k].at] = 0;
      }
      i = j;
    }
  }
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    if (w != i) members[w] = std::move(members[i]);
    ++w;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(w), members.end());
}

// Reads one value at the reader's position (a friend of Value, so that an
// object's members are appended as read). Returns false (with the reader
// failed) when the text is not valid JSON or nests too deep.
bool readValue(Reader& reader, Value& out) {
  switch (reader.peek()) {
    case Kind::Null:
      out = Value();
      return reader.readNull();
    case Kind::True:
    case Kind::False: {
      bool b = false;
      if (!reader.readBool(b)) return false;
      out = Value::boolean(b);
      return true;
    }
    case Kind::Number: {
      std::string_view text;
      if (!reader.readNumber(text)) return false;
      out = Value::number(std::string(text));
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!reader.readString(s)) return false;
      out = Value::string(std::move(s));
      return true;
    }
    case Kind::Array: {
      out = Value::array();
      if (!reader.beginArray()) return false;
      while (reader.nextElement()) {
        Value item;
        if (!readValue(reader, item)) return false;
        out.items().push_back(std::move(item));
      }
      return !reader.failed();
    }
    case Kind::Object: {
      out = Value::object();
      if (!reader.beginObject()) return false;
      Value::Members& members = out.ownMembers();
      std::string name;
      while (reader.nextMember(name)) {
        Value item;
        if (!readValue(reader, item)) return false;
        members.emplace_back(std::move(name), std::move(item));
      }
      if (reader.failed()) return false;
      out.dropRepeatedNames();
      return true;
    }
    case Kind::Invalid:
      break;
  }
  reader.skipValue();  // marks the reader failed
  return false;
}

bool parse(std::string_view text, Value& out, int maxDepth) {
  Reader reader(text, maxDepth);
  if (!readValue(reader, out)) return false;
  return reader.atEnd();
}

bool numberToDouble(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, out);
  if (ec == std::errc()) return end == last;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: too small rounds to zero, as a float64 decoder does; too
  // large is refused. Tell them apart by where the first significant digit
  // stands.
  long long exponent = 0;
  size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  long long position = 0;  // decimal exponent of the first significant digit
  bool seenPoint = false, seenDigit = false;
  long long integerDigits = 0, leadingFractionZeros = 0;
  for (char c : mantissa) {
    if (c == '-') continue;
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    if (!seenDigit && c == '0') {
      if (seenPoint) ++leadingFractionZeros;
      continue;
    }
    if (!seenDigit) seenDigit = true;
    if (!seenPoint) ++integerDigits;
  }
  position = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  if (position + exponent < 0) {
    out = mantissa.starts_with("-") ? -0.0 : 0.0;
    return true;
  }
  return false;
}

}  // namespace stridemark::json
