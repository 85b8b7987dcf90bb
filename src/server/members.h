// Members<R>: a record's members, declared once with field() and embed().
// That one declaration drives the JSON Schema the host sees, the decoding
// of arguments and the encoding of results (the records themselves live
// with the tools).
//
//   template <> struct Members<ConnectionStatus> {
//     static constexpr std::string_view name = "status";
//     static constexpr auto list = std::tuple{
//         field("key_saved", &ConnectionStatus::keySaved),
//         field("local_date", &ConnectionStatus::localDate)};
//   };
//
// A member is a text, a signed 64-bit integer, a double, a boolean, an
// optional of one of those, or a list of records; embed() puts another
// record's members in place at the top level.
//
// Everything here is a pure function of types and values, safe from any
// thread.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "json/value.h"
#include "json/writer.h"

namespace stridemark {

template <class R>
struct Members;  // specialised once per record

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  bool omitEmpty;
  std::string_view description;
};

template <class R, class E>
struct Embedded {
  E R::*member;
};

template <class F>
struct FieldOwner;
template <class R, class T>
struct FieldOwner<Field<R, T>> {
  using type = R;
};

inline constexpr bool kOmitEmpty = true;

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, bool omitEmpty = false,
                            std::string_view description = {}) {
  return {key, member, omitEmpty, description};
}

template <class R, class E>
constexpr Embedded<R, E> embed(E R::*member) {
  return {member};
}

namespace members_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using type = T;
};

template <class T>
constexpr const char* scalarType() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "integer";
  else if constexpr (std::is_same_v<T, double>)
    return "number";
  else
    static_assert(sizeof(T) == 0, "unsupported record member type");
}

template <class R>
json::Value schemaOf();

template <class T>
json::Value memberSchema(std::string_view description) {
  json::Value s = json::Value::object();
  if constexpr (IsOptional<T>::value) {
    s.set("type",
          json::Value::array({json::Value::string("null"),
                              json::Value::string(scalarType<typename IsOptional<T>::type>())}));
  } else if constexpr (IsVector<T>::value) {
    s.set("type", json::Value::array({json::Value::string("null"), json::Value::string("array")}));
    s.set("items", schemaOf<typename IsVector<T>::type>());
  } else {
    s.set("type", json::Value::string(scalarType<T>()));
  }
  if (!description.empty()) s.set("description", json::Value::string(std::string(description)));
  return s;
}

template <class M>
constexpr bool isField = requires(M m) {
  m.key;
};

// Calls f(field) for every leaf member of R, embedded records flattened, in
// declaration order. No instance is needed: the schema comes from types.
template <class R, class F>
void forEachField(F&& f) {
  std::apply(
      [&](const auto&... member) {
        (
            [&](const auto& m) {
              if constexpr (isField<std::decay_t<decltype(m)>>) {
                f(m);
              } else {
                using E = std::remove_cvref_t<decltype(std::declval<R&>().*(m.member))>;
                forEachField<E>(f);
              }
            }(member),
            ...);
      },
      Members<R>::list);
}

// Calls f(field, value) for every leaf member of an instance.
template <class R, class F>
void forEachValue(R& rec, F&& f) {
  std::apply(
      [&](const auto&... member) {
        (
            [&](const auto& m) {
              if constexpr (isField<std::decay_t<decltype(m)>>) {
                f(m, rec.*(m.member));
              } else {
                forEachValue(rec.*(m.member), f);
              }
            }(member),
            ...);
      },
      Members<std::remove_const_t<R>>::list);
}

template <class R>
json::Value schemaOf() {
  json::Value properties = json::Value::object();
  std::vector<json::Value> required;
  forEachField<R>([&](const auto& f) {
    using Owner = typename FieldOwner<std::decay_t<decltype(f)>>::type;
    using T = std::remove_cvref_t<decltype(std::declval<Owner&>().*(f.member))>;
    properties.set(std::string(f.key), memberSchema<T>(f.description));
    if (!f.omitEmpty) required.push_back(json::Value::string(std::string(f.key)));
  });
  json::Value s = json::Value::object();
  s.set("type", json::Value::string("object"));
  if (!properties.members().empty()) s.set("properties", std::move(properties));
  if (!required.empty()) s.set("required", json::Value::array(std::move(required)));
  s.set("additionalProperties", json::Value::boolean(false));
  return s;
}

// "Empty" in the sense of members left out of the JSON when empty.
template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (IsVector<T>::value)
    return v.empty();
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else
    return v == T{};
}

template <class R>
bool encodeRecord(json::Writer& w, const R& rec);

// s as its JSON text reads back: each byte that is not part of valid UTF-8
// is U+FFFD (the writer would write it as the escape \ufffd).
inline std::string asReadBack(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : validUtf8Length(s, i);
    if (len == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

inline bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : validUtf8Length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

template <class T>
bool encodeMember(json::Writer& w, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (!v) {
      w.null();
      return true;
    }
    return encodeMember(w, *v);
  } else if constexpr (IsVector<T>::value) {
    w.beginArray();
    for (const auto& item : v)
      if (!encodeRecord(w, item)) return false;
    w.endArray();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (validUtf8(v)) {
      w.string(v);
    } else {
      w.string(asReadBack(v));
    }
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
    return true;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    // A JSON number is read as a double: past 2^53 an integer reads back
    // rounded, and is written so.
    w.number(static_cast<double>(v));
    return true;
  } else {
    if (!std::isfinite(v)) return false;  // JSON has no form for it
    w.number(v);
    return true;
  }
}

// One member waiting for its turn in byte order of the keys.
struct PendingMember {
  std::string_view key;
  const void* value;
  bool (*write)(json::Writer&, const void*);
};

template <class T>
bool writePending(json::Writer& w, const void* value) {
  return encodeMember(w, *static_cast<const T*>(value));
}

template <class R>
bool encodeRecord(json::Writer& w, const R& rec) {
  std::vector<PendingMember> members;
  forEachValue(rec, [&](const auto& f, const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    if (f.omitEmpty && isEmptyValue(value)) return;
    members.push_back({f.key, &value, &writePending<T>});
  });
  std::sort(members.begin(), members.end(),
            [](const PendingMember& a, const PendingMember& b) { return a.key < b.key; });
  bool ok = true;
  w.beginObject();
  for (const PendingMember& m : members) {
    w.key(m.key);
    ok = m.write(w, m.value) && ok;
  }
  w.endObject();
  return ok;
}

// Decodes one checked argument value into a member. Only texts, integers,
// doubles and booleans occur in argument records.
template <class T>
Error decodeMember(const json::Value& v, T& out, std::string_view recordName,
                   std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.isString()) out = v.text();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.isBool()) out = v.asBool();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!v.isNumber()) return {};
    std::string_view t = v.text();
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec == std::errc() && end == t.data() + t.size()) return {};
    // 10.0 or 1e3: a whole number in another spelling.
    double d = 0;
    if (json::numberToDouble(t, d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      out = static_cast<int64_t>(d);
      return {};
    }
    return Error::make("json: cannot unmarshal number " + std::string(t) +
                       " into Go struct field " + std::string(recordName) + "." + std::string(key) +
                       " of type int64");
  } else if constexpr (std::is_same_v<T, double>) {
    if (v.isNumber()) json::numberToDouble(v.text(), out);
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument member type");
  }
  return {};
}

// Fills rec from a checked arguments object: names match exactly; missing
// members keep their zero values.
template <class R>
Error decodeRecord(const json::Value& obj, R& rec) {
  Error err;
  forEachValue(rec, [&](const auto& f, auto& value) {
    if (err) return;
    if (const json::Value* v = obj.find(f.key))
      err = decodeMember(*v, value, Members<R>::name, f.key);
  });
  return err;
}

}  // namespace members_detail

// The schema of a record (an object schema; see the file comment).
using members_detail::schemaOf;
// Encodes a record as a tool result is written, in one pass: members in
// byte order of their keys at every level (an embedded record's among its
// host's), members marked omitEmpty left out when empty, every number as
// the shortest text of its double (an integer past 2^53 rounded, as it
// reads back), and each byte of a text that is not valid UTF-8 as U+FFFD
// itself. With a writer that escapes <, > and &, this is the text that
// reading the result back and writing it canonically would give
// (json::writeValue). False when a double is not finite.
using members_detail::encodeRecord;
// Fills a record from a checked arguments object: names match exactly and
// missing members keep their zero values. Fails only for an integer that
// does not fit 64 bits.
using members_detail::decodeRecord;

}  // namespace stridemark
