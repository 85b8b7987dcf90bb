#include "json/value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace stridemark::json {

static_assert(std::endian::native == std::endian::little,
              "a short text is kept in the upper seven bytes of a value");
static_assert(sizeof(Value) == 8 && sizeof(Member) == 16);

namespace {

// The low three bits of a value tell what it is. Blocks are aligned to
// eight bytes, which leaves those bits free in a pointer to one.
enum Tag : uint64_t {
  kNull = 0,  // all bits zero
  kStringBlock = 1,
  kNumberBlock = 2,
  kArrayBlock = 3,
  // The only item of an array, in a document, with no block header: arrays
  // of one cost no more than their item, however deep they nest.
  kSingleItem = 4,
  kObjectBlock = 5,
  // A string of up to seven bytes: its length in bits 3-5, its bytes above.
  kShortString = 6,
  // What else needs no block: the kind in bits 3-4; bits 5-7 hold a
  // boolean, or a number's length with its text above.
  kSmall = 7,
};
constexpr uint64_t kTagBits = 7;
constexpr size_t kShortText = 7;

enum SmallKind : uint64_t { kBool = 0, kShortNumber = 1, kEmptyArray = 2, kEmptyObject = 3 };

constexpr uint64_t small(SmallKind kind, uint64_t extra = 0) {
  return kSmall | kind << 3 | extra << 5;
}

// Who frees a block.
enum Owner : uint32_t {
  kInDocument = 0,  // the document that holds it
  kDocument = 1,    // the first block of a document frees the whole document
  kOwnBlock = 2,    // freed by its value, children first
};

struct Block {
  uint32_t size;  // bytes of text, or items, or members
  uint32_t owner;
};
static_assert(sizeof(Block) == 8);

constexpr size_t textBlockBytes(size_t length) {
  return length <= kShortText ? 0 : sizeof(Block) + ((length + 7) & ~size_t{7});
}

Block* blockOf(uint64_t bits) {
  return reinterpret_cast<Block*>(static_cast<uintptr_t>(bits & ~kTagBits));
}

uint64_t pointTo(const void* p, Tag tag) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) | tag;
}

bool hasBlock(uint64_t bits) {
  uint64_t tag = bits & kTagBits;
  return tag == kStringBlock || tag == kNumberBlock || tag == kArrayBlock || tag == kObjectBlock;
}

// FNV-1a: only a first key for sorting names, so a host that makes names
// collide gains nothing but a sort by the names themselves.
uint32_t nameHash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

// Makes and frees blocks, and reads a text into one document in two passes:
// the first checks the text and measures what it needs (the size of every
// array and object, and the bytes of all blocks), the second fills exactly
// that much, in one allocation.
class Store {
 public:
  explicit Store(int maxDepth = 0) : maxDepth_(maxDepth) {}

  bool parse(std::string_view text, Value& out);

  // Blocks of values the program builds: each its own allocation.
  static uint64_t ownText(Tag tag, std::string_view s) {
    Store heap;
    return heap.text(tag, s);
  }
  static uint64_t copyOf(uint64_t bits);
  static void release(uint64_t bits);
  static Block* ownBlock(size_t payload, size_t size) {
    Store heap;
    return heap.block(payload, size);
  }
  static Value* itemsOf(Block* b) { return reinterpret_cast<Value*>(b + 1); }
  static Member* membersOf(Block* b) { return reinterpret_cast<Member*>(b + 1); }
  static uint64_t& bitsOf(Value& v) { return v.bits_; }
  static Value& nameOf(Member& m) { return m.name_; }
  static Value& valueOf(Member& m) { return m.value_; }

 private:
  bool measure(Reader& r, bool root);
  bool count(size_t at, size_t n);
  bool build(Reader& r, Value& out, bool root);
  uint32_t nextCount();
  bool readText(Reader& r, uint64_t& bits);
  uint32_t dropRepeatedNames(Member* members, uint32_t n);

  void* take(size_t bytes, uint32_t& owner);
  Block* block(size_t payload, size_t size);
  uint64_t text(Tag tag, std::string_view s);

  int maxDepth_;
  // The first pass's findings: per array or object, in the order they
  // open, its size, or 255 for a size kept in large_ by that order.
  std::vector<uint8_t> counts_;
  std::vector<std::pair<size_t, uint32_t>> large_;
  size_t bytes_ = 0;
  size_t nextContainer_ = 0;
  size_t nextLarge_ = 0;
  // The document being filled; none for values the program builds.
  char* start_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::vector<uint64_t> keys_;
};

void* Store::take(size_t bytes, uint32_t& owner) {
  if (!start_) {
    owner = kOwnBlock;
    return ::operator new(bytes);
  }
  // The first pass measured this document; a block beyond it is a bug that
  // must not become a write past the allocation.
  if (bytes > static_cast<size_t>(end_ - next_)) std::abort();
  owner = next_ == start_ ? kDocument : kInDocument;
  void* p = next_;
  next_ += bytes;
  return p;
}

Block* Store::block(size_t payload, size_t size) {
  uint32_t owner;
  Block* b = static_cast<Block*>(take(sizeof(Block) + payload, owner));
  b->size = static_cast<uint32_t>(size);
  b->owner = owner;
  return b;
}

uint64_t Store::text(Tag tag, std::string_view s) {
  if (s.size() <= kShortText) {
    uint64_t bits =
        tag == kStringBlock ? kShortString | s.size() << 3 : small(kShortNumber, s.size());
    std::memcpy(reinterpret_cast<char*>(&bits) + 1, s.data(), s.size());
    return bits;
  }
  Block* b = block(textBlockBytes(s.size()) - sizeof(Block), s.size());
  std::memcpy(b + 1, s.data(), s.size());
  return pointTo(b, tag);
}

uint64_t Store::copyOf(uint64_t bits) {
  Tag tag = static_cast<Tag>(bits & kTagBits);
  if (tag == kStringBlock || tag == kNumberBlock) {
    Block* b = blockOf(bits);
    return ownText(tag, std::string_view(reinterpret_cast<const char*>(b + 1), b->size));
  }
  if (tag == kArrayBlock || tag == kSingleItem) {
    const Value* from =
        tag == kSingleItem ? reinterpret_cast<const Value*>(blockOf(bits)) : itemsOf(blockOf(bits));
    size_t n = tag == kSingleItem ? 1 : blockOf(bits)->size;
    Block* b = ownBlock(n * sizeof(Value), n);
    for (size_t i = 0; i < n; ++i) new (itemsOf(b) + i) Value(from[i]);
    return pointTo(b, kArrayBlock);
  }
  if (tag == kObjectBlock) {
    const Member* from = membersOf(blockOf(bits));
    size_t n = blockOf(bits)->size;
    Block* b = ownBlock(n * sizeof(Member), n);
    for (size_t i = 0; i < n; ++i) new (membersOf(b) + i) Member(from[i]);
    return pointTo(b, kObjectBlock);
  }
  return bits;  // nothing outside the value itself
}

void Store::release(uint64_t bits) {
  if (!hasBlock(bits)) return;
  Block* b = blockOf(bits);
  if (b->owner == kInDocument) return;
  if (b->owner == kOwnBlock) {
    Tag tag = static_cast<Tag>(bits & kTagBits);
    if (tag == kArrayBlock) std::destroy_n(itemsOf(b), b->size);
    if (tag == kObjectBlock) std::destroy_n(membersOf(b), b->size);
  }
  ::operator delete(b);
}

bool Store::count(size_t at, size_t n) {
  if (n > UINT32_MAX) return false;
  if (n < 255) {
    counts_[at] = static_cast<uint8_t>(n);
  } else {
    counts_[at] = 255;
    large_.emplace_back(at, static_cast<uint32_t>(n));
  }
  return true;
}

uint32_t Store::nextCount() {
  uint8_t c = counts_[nextContainer_++];
  return c < 255 ? c : large_[nextLarge_++].second;
}

bool Store::measure(Reader& r, bool root) {
  switch (r.peek()) {
    case Kind::Null:
      return r.readNull();
    case Kind::True:
    case Kind::False: {
      bool b;
      return r.readBool(b);
    }
    case Kind::Number: {
      std::string_view t;
      if (!r.readNumber(t)) return false;
      bytes_ += textBlockBytes(t.size());
      return t.size() <= UINT32_MAX;
    }
    case Kind::String: {
      size_t length = 0;
      if (!r.measureString(length)) return false;
      bytes_ += textBlockBytes(length);
      return length <= UINT32_MAX;
    }
    case Kind::Array: {
      size_t at = counts_.size();
      counts_.push_back(0);
      if (!r.beginArray()) return false;
      size_t n = 0;
      for (; r.nextElement(); ++n)
        if (!measure(r, false)) return false;
      if (r.failed() || !count(at, n)) return false;
      if (n > 1 || (n == 1 && root)) bytes_ += sizeof(Block) + n * sizeof(Value);
      if (n == 1 && !root) bytes_ += sizeof(Value);
      return true;
    }
    case Kind::Object: {
      size_t at = counts_.size();
      counts_.push_back(0);
      if (!r.beginObject()) return false;
      size_t n = 0;
      for (; r.nextName(); ++n) {
        size_t length = 0;
        if (!r.measureString(length) || !r.endName() || length > UINT32_MAX) return false;
        bytes_ += textBlockBytes(length);
        if (!measure(r, false)) return false;
      }
      if (r.failed() || !count(at, n)) return false;
      if (n > 0) bytes_ += sizeof(Block) + n * sizeof(Member);
      return true;
    }
    case Kind::Invalid:
      break;
  }
  r.skipValue();  // marks the reader failed
  return false;
}

// Fills out (null so far) with the value at the reader's position, which
// the first pass has checked and measured.
bool Store::build(Reader& r, Value& out, bool root) {
  switch (r.peek()) {
    case Kind::Null:
      return r.readNull();
    case Kind::True:
    case Kind::False: {
      bool b = false;
      if (!r.readBool(b)) return false;
      out.bits_ = small(kBool, b);
      return true;
    }
    case Kind::Number: {
      std::string_view t;
      if (!r.readNumber(t)) return false;
      out.bits_ = text(kNumberBlock, t);
      return true;
    }
    case Kind::String:
      return readText(r, out.bits_);
    case Kind::Array: {
      if (!r.beginArray()) return false;
      uint32_t n = nextCount();
      Value* items;
      if (n == 0) {
        out.bits_ = small(kEmptyArray);
      } else if (n == 1 && !root) {
        uint32_t owner;
        items = new (take(sizeof(Value), owner)) Value();
        out.bits_ = pointTo(items, kSingleItem);
      } else {
        Block* b = block(n * sizeof(Value), n);
        items = std::uninitialized_value_construct_n(itemsOf(b), n) - n;
        out.bits_ = pointTo(b, kArrayBlock);
      }
      for (uint32_t i = 0; i < n; ++i)
        if (!r.nextElement() || !build(r, items[i], false)) return false;
      return !r.nextElement() && !r.failed();
    }
    case Kind::Object: {
      if (!r.beginObject()) return false;
      uint32_t n = nextCount();
      if (n == 0) {
        out.bits_ = small(kEmptyObject);
        return !r.nextName() && !r.failed();
      }
      Block* b = block(n * sizeof(Member), n);
      Member* members = std::uninitialized_value_construct_n(membersOf(b), n) - n;
      out.bits_ = pointTo(b, kObjectBlock);
      for (uint32_t i = 0; i < n; ++i) {
        if (!r.nextName() || !readText(r, members[i].name_.bits_) || !r.endName() ||
            !build(r, members[i].value_, false))
          return false;
      }
      if (r.nextName() || r.failed()) return false;
      b->size = dropRepeatedNames(members, n);
      return true;
    }
    case Kind::Invalid:
      break;
  }
  r.skipValue();
  return false;
}

// Reads a string straight into its block: once to learn its length, once to
// decode it there.
bool Store::readText(Reader& r, uint64_t& bits) {
  Reader ahead = r;
  size_t length = 0;
  if (!ahead.measureString(length)) {
    r = ahead;
    return false;
  }
  if (length <= kShortText) {
    char shortText[kShortText];
    if (!r.readString(std::span<char>(shortText, length))) return false;
    bits = text(kStringBlock, std::string_view(shortText, length));
    return true;
  }
  Block* b = block(textBlockBytes(length) - sizeof(Block), length);
  bits = pointTo(b, kStringBlock);
  return r.readString(std::span<char>(reinterpret_cast<char*>(b + 1), length));
}

// Applies set's rule for repeated names to an object's members as read,
// within their block, and returns how many remain. Sorting, not hashing
// into buckets: the host chooses the names, and a hash it can predict lets
// it make every name collide; a sort stays O(n log n) whatever the names
// are. Small objects, the usual case, are checked pairwise. Members of a
// document own nothing, so they move as bare bits; a dropped one is marked
// by a null name (a name is never null otherwise).
uint32_t Store::dropRepeatedNames(Member* members, uint32_t n) {
  constexpr uint32_t kPairwise = 16;
  auto dropped = [&](uint32_t i) { return members[i].name_.bits_ == 0; };
  if (n < 2) return n;
  if (n <= kPairwise) {
    for (uint32_t i = 1; i < n; ++i) {
      for (uint32_t k = 0; k < i; ++k) {
        if (!dropped(k) && members[k].name() == members[i].name()) {
          members[k].value_.bits_ = members[i].value_.bits_;
          members[i].name_.bits_ = 0;
          break;
        }
      }
    }
  } else {
    // Equal names end up side by side, in order of appearance: the first
    // keeps its place and takes the last one's value. Each key is a hash of
    // the name above the member's index, so the sort stays within one array
    // and looks at the names themselves only for equal hashes.
    keys_.resize(n);
    for (uint32_t i = 0; i < n; ++i) keys_[i] = uint64_t{nameHash(members[i].name())} << 32 | i;
    auto at = [](uint64_t key) { return static_cast<uint32_t>(key); };
    std::sort(keys_.begin(), keys_.end(), [&](uint64_t a, uint64_t b) {
      if (a >> 32 != b >> 32) return a < b;
      int c = members[at(a)].name().compare(members[at(b)].name());
      return c != 0 ? c < 0 : a < b;
    });
    auto same = [&](uint64_t a, uint64_t b) {
      return a >> 32 == b >> 32 && members[at(a)].name() == members[at(b)].name();
    };
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && same(keys_[j], keys_[i])) ++j;
      if (j - i > 1) {
        members[at(keys_[i])].value_.bits_ = members[at(keys_[j - 1])].value_.bits_;
        for (uint32_t k = i + 1; k < j; ++k) members[at(keys_[k])].name_.bits_ = 0;
      }
      i = j;
    }
  }
  uint32_t w = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (dropped(i)) continue;
    if (w != i) {
      members[w].name_.bits_ = members[i].name_.bits_;
      members[w].value_.bits_ = members[i].value_.bits_;
    }
    ++w;
  }
  return w;
}

bool Store::parse(std::string_view text, Value& out) {
  {
    Reader r(text, maxDepth_);
    if (!measure(r, true) || !r.atEnd()) return false;
  }
  std::sort(large_.begin(), large_.end());
  std::unique_ptr<char, void (*)(char*)> document(nullptr, [](char* p) { ::operator delete(p); });
  if (bytes_ > 0) {
    start_ = next_ = static_cast<char*>(::operator new(bytes_));
    end_ = start_ + bytes_;
    document.reset(start_);
  }
  Value root;
  Reader r(text, maxDepth_);
  if (!build(r, root, true) || !r.atEnd() || next_ != end_) {
    root.bits_ = 0;  // the document goes with its holder
    return false;
  }
  document.release();
  out = std::move(root);
  return true;
}

bool parse(std::string_view text, Value& out, int maxDepth) {
  Store store(maxDepth);
  return store.parse(text, out);
}

Value::Value(const Value& other) : bits_(Store::copyOf(other.bits_)) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    reset();
    bits_ = other.bits_;
    other.bits_ = 0;
  }
  return *this;
}

void Value::reset() {
  Store::release(bits_);
  bits_ = 0;
}

Value Value::boolean(bool b) {
  Value v;
  v.bits_ = small(kBool, b);
  return v;
}

Value Value::number(std::string_view text) {
  Value v;
  v.bits_ = Store::ownText(kNumberBlock, text);
  return v;
}

Value Value::string(std::string_view s) {
  Value v;
  v.bits_ = Store::ownText(kStringBlock, s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  if (items.empty()) {
    v.bits_ = small(kEmptyArray);
    return v;
  }
  Block* b = Store::ownBlock(items.size() * sizeof(Value), items.size());
  std::uninitialized_move(items.begin(), items.end(), Store::itemsOf(b));
  v.bits_ = pointTo(b, kArrayBlock);
  return v;
}

Value Value::object() {
  Value v;
  v.bits_ = small(kEmptyObject);
  return v;
}

Value::Type Value::type() const {
  switch (bits_ & kTagBits) {
    case kNull:
      return Type::Null;
    case kStringBlock:
    case kShortString:
      return Type::String;
    case kNumberBlock:
      return Type::Number;
    case kArrayBlock:
    case kSingleItem:
      return Type::Array;
    case kObjectBlock:
      return Type::Object;
  }
  switch (bits_ >> 3 & 3) {
    case kBool:
      return Type::Bool;
    case kShortNumber:
      return Type::Number;
    case kEmptyArray:
      return Type::Array;
  }
  return Type::Object;
}

bool Value::asBool() const { return bits_ == small(kBool, 1); }

std::string_view Value::text() const {
  const char* inside = reinterpret_cast<const char*>(&bits_) + 1;
  switch (bits_ & kTagBits) {
    case kStringBlock:
    case kNumberBlock: {
      const Block* b = blockOf(bits_);
      return std::string_view(reinterpret_cast<const char*>(b + 1), b->size);
    }
    case kShortString:
      return std::string_view(inside, bits_ >> 3 & 7);
    case kSmall:
      if ((bits_ >> 3 & 3) == kShortNumber) return std::string_view(inside, bits_ >> 5 & 7);
      break;
  }
  return {};
}

std::span<const Value> Value::items() const {
  switch (bits_ & kTagBits) {
    case kArrayBlock:
      return {Store::itemsOf(blockOf(bits_)), blockOf(bits_)->size};
    case kSingleItem:
      return {reinterpret_cast<const Value*>(blockOf(bits_)), 1};
  }
  return {};
}

std::span<const Member> Value::members() const {
  if ((bits_ & kTagBits) != kObjectBlock) return {};
  return {Store::membersOf(blockOf(bits_)), blockOf(bits_)->size};
}

const Value* Value::find(std::string_view name) const {
  for (const Member& m : members())
    if (m.name() == name) return &m.value();
  return nullptr;
}

void Value::set(std::string_view name, Value value) {
  std::span<const Member> old = members();
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i].name() == name) {
      if (blockOf(bits_)->owner != kOwnBlock) *this = Value(*this);  // a document stays unchanged
      Store::valueOf(Store::membersOf(blockOf(bits_))[i]) = std::move(value);
      return;
    }
  }
  // A block one member longer. The members of one this value owns move
  // over; those of a document are copied.
  const bool own = !old.empty() && blockOf(bits_)->owner == kOwnBlock;
  Block* b = Store::ownBlock((old.size() + 1) * sizeof(Member), old.size() + 1);
  Member* members = Store::membersOf(b);
  for (size_t i = 0; i < old.size(); ++i) {
    if (own) {
      new (members + i) Member();
      Store::bitsOf(Store::nameOf(members[i])) = old[i].name_.bits_;
      Store::bitsOf(Store::valueOf(members[i])) = old[i].value_.bits_;
    } else {
      new (members + i) Member(old[i]);
    }
  }
  new (members + old.size()) Member();
  Store::nameOf(members[old.size()]) = Value::string(name);
  Store::valueOf(members[old.size()]) = std::move(value);
  if (own) {
    ::operator delete(blockOf(bits_));
    bits_ = 0;
  }
  *this = Value();
  bits_ = pointTo(b, kObjectBlock);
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
