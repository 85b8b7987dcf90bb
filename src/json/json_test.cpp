/*
 * Checks the JSON reader, value, writer and Go-style formatting, mostly by parsing a text and
 * comparing exact output bytes. asStored writes a Value in its stored member order, and canonical
 * writes it sorted with optional HTML escaping. Many cases are placed on both sides of an edge the
 * code chooses between: the number grammar, the nesting limit, short values versus values kept in
 * a block, and fixed versus exponent number forms. Tests share no state, and each helper call
 * builds a fresh Writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "json/gofmt.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace stridemark::json {
namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT needs a void function. After a failed parse
// the text of whatever v holds is still returned.
std::string canonical(std::string_view text, bool html = true) {
  Value v;
  EXPECT_TRUE(parse(text, v)) << text;
  Writer w(html);
  writeValue(w, v, true);
  return w.take();
}

// readNumber returns the text exactly as written: "1E+03" is not normalised, and a 23-digit
// integer keeps all its digits past double precision.
TEST(JsonReader, KeepsNumberTextAsWritten) {
  for (const char* text :
       {"0", "-0", "1.0", "1e3", "1E+03", "-12.50e-2", "12345678901234567890123"}) {
    Reader r(text);
    std::string_view got;
    ASSERT_TRUE(r.readNumber(got)) << text;
    EXPECT_EQ(got, text);
    EXPECT_TRUE(r.atEnd());
  }
}

// isNumber and the reader share one grammar: the reader takes a text as one
// whole number exactly when isNumber accepts it.
TEST(JsonNumber, IsNumberAcceptsWhatTheReaderReadsAsOneNumber) {
  struct Case {
    const char* text;
    bool number;
  };
  const Case cases[] = {
      {"0", true},     {"-0", true},        {"7", true},
      {"1.0", true},   {"1e3", true},       {"1E+03", true},
      {"2e-0", true},  {"-12.50e-2", true}, {"1234567890123", true},
      {"", false},     {"-", false},        {"01", false},
      {"-01", false},  {"00", false},       {"1.", false},
      {".5", false},   {"-.5", false},      {"1e", false},
      {"1e+", false},  {"1.e3", false},     {"+1", false},
      {"--1", false},  {"0x1F", false},     {"1.5.2", false},
      {"1e5x", false}, {"Infinity", false}, {"NaN", false},
      {"1,5", false},
  };
  // Both conditions must fail for a non-number: for "1e5x", either readNumber fails or it leaves
  // "x" unread, and either way the pair is false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isNumber(c.text), c.number);
    Reader r(c.text);
    std::string_view got;
    EXPECT_EQ(r.readNumber(got) && r.atEnd(), c.number);
  }
}

// A raw tab inside a string and an unknown escape such as \x are refused, along with trailing
// commas and missing separators.
TEST(JsonReader, RefusesMalformedTexts) {
  for (const char* text : {"",           "01",
                           "1.",         ".5",
                           "-",          "1e",
                           "+1",         "[1,]",
                           "{\"a\":1,}", "{\"a\" 1}",
                           "[1 2]",      "\"abc",
                           "\"a\\x\"",   "\"\\u12G4\"",
                           "tru",        "nul",
                           "{1:2}",      "\"tab\there\"",
                           "[",          "{"}) {
    Value v;
    EXPECT_FALSE(parse(text, v)) << text;
  }
}

TEST(JsonReader, ReplacesInvalidUtf8AndLoneSurrogates) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xe2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated sequence
      {"\"\xed\xa0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xc0\xaf\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},                    // pair
      {"\"\\ud83d x\"", "\xEF\xBF\xBD x"},                           // lone high
      {"\"\\ude00\"", "\xEF\xBF\xBD"},                               // lone low
      {"\"caf\xc3\xa9 \\u00e9\"", "caf\xC3\xA9 \xC3\xA9"},
  };
  for (const Case& c : cases) {
    Reader r(c.in);
    std::string got;
    ASSERT_TRUE(r.readString(got)) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// At 100000 levels against a limit of 1000, skipValue must fail and report tooDeep without
// exhausting the stack. Exactly 1000 levels parse and 1001 do not, so the limit is inclusive.
TEST(JsonReader, BoundsNestingWithoutRecursingOnSkip) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  Reader r(deep, 1000);
  EXPECT_FALSE(r.skipValue());
  EXPECT_TRUE(r.tooDeep());

  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  Value v;
  EXPECT_TRUE(parse(ok, v, 1000));
  std::string over = "[" + ok + "]";
  EXPECT_FALSE(parse(over, v, 1000));
}

TEST(JsonReader, SkipsNestedValuesAndContinues) {
  // The skipped value holds a string containing "]" and an escaped quote, so skipping must follow
  // strings rather than count every bracket.
  Reader r(R"({"skip":{"a":[1,{"b":"c\"]"},[]],"d":{}},"keep":"yes"})");
  ASSERT_TRUE(r.beginObject());
  std::string name, value;
  ASSERT_TRUE(r.nextMember(name));
  EXPECT_EQ(name, "skip");
  ASSERT_TRUE(r.skipValue());
  ASSERT_TRUE(r.nextMember(name));
  EXPECT_EQ(name, "keep");
  ASSERT_TRUE(r.readString(value));
  EXPECT_EQ(value, "yes");
  // Running out of members ends the object without setting failed.
  EXPECT_FALSE(r.nextMember(name));
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(r.atEnd());
}

// The members as stored, in their order.
std::string asStored(const Value& v) {
  Writer w;
  // false keeps members in the order they are stored, not sorted.
  writeValue(w, v, false);
  return w.take();
}

TEST(JsonValue, RepeatedNamesKeepFirstPlaceAndLastValue) {
  // Objects past a handful of members are read another way: both are here.
  std::string many = "{", manyWant = "{";
  for (int i = 0; i < 20; ++i) {
    // Twenty members n100 to n119 are followed by redefinitions. n105 is set twice and ends as
    // "w", and n100 and n119 keep their first places with the later values.
    std::string name = "\"n" + std::to_string(100 + i) + "\":";
    many += name + std::to_string(i) + ",";
    manyWant += name +
                (i == 0    ? "\"y\""
                 : i == 5  ? "\"w\""
                 : i == 19 ? "\"z\""
                           : std::to_string(i)) +
                ",";
  }
  many += R"("n105":"x","n100":"y","n119":"z","n105":"w"})";
  // Turns the trailing comma into the closing brace.
  manyWant.back() = '}';
  // Values that are blocks of their own move too: items, long texts.
  std::string blocks = "{", blocksWant = "{";
  for (int i = 0; i < 20; ++i) {
    std::string name = "\"name number " + std::to_string(i) + "\":";
    blocks += name + "[" + std::to_string(i) + "],";
    blocksWant +=
        name + (i == 3 ? R"([["a long replacement"]])" : "[" + std::to_string(i) + "]") + ",";
  }
  // Member 3 is replaced first by an object and then by a nested array, and it stays fourth.
  blocks += R"("name number 3":{"x":1},"name number 3":[["a long replacement"]]})";
  blocksWant.back() = '}';
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"":1,"b":2,"":3,"b":4,"c":5})", R"({"":3,"b":4,"c":5})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"({"o":{"x":1,"x":2},"p":0,"o":{"y":3}})", R"({"o":{"y":3},"p":0})"},
      {R"([{"x":1,"x":2},{"x":3}])", R"([{"x":2},{"x":3}])"},
      {many, manyWant},
      {blocks, blocksWant},
      {R"({"a":["x"],"b":"12345678","a":[["12345678"]],"b":"y"})",
       R"({"a":[["12345678"]],"b":"y"})"},
  };
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(parse(c.json, v)) << c.json;
    EXPECT_EQ(asStored(v), c.want) << c.json;
  }
}

// A value keeps short texts and empty containers within itself and puts
// anything bigger in a block: each case sits at one side of such an edge.
TEST(JsonValue, ReadsEveryFormBackExactly) {
  struct Case {
    std::string json;
    Value::Type type;
    std::string text;         // a scalar's text
    size_t size;              // an array's items or an object's members
    // Left empty when the text written back equals json.
    std::string stored = "";  // as written back, when not the same as json
  };
  const Case cases[] = {
      {"null", Value::Type::Null, "", 0},
      {"true", Value::Type::Bool, "", 0},
      {"false", Value::Type::Bool, "", 0},
      {"\"\"", Value::Type::String, "", 0},
      {"\"1234567\"", Value::Type::String, "1234567", 0},
      {"\"12345678\"", Value::Type::String, "12345678", 0},
      {"\"a\\u0000b\\n\"", Value::Type::String, std::string("a\0b\n", 4), 0},
      {"\"\\u00e9\\u00e9\\u00e9\\u00e9\"", Value::Type::String, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       0},
      {"\"\xff\xff\xff\"", Value::Type::String, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"0", Value::Type::Number, "0", 0},
      {"-123456", Value::Type::Number, "-123456", 0},
      {"1234567", Value::Type::Number, "1234567", 0},
      {"12345678", Value::Type::Number, "12345678", 0},
      {"-1.5e-300", Value::Type::Number, "-1.5e-300", 0},
      {"[]", Value::Type::Array, "", 0},
      {"[7]", Value::Type::Array, "", 1},
      {"[[[\"12345678\"]]]", Value::Type::Array, "", 1},
      {"[1,[2],[[]],{}]", Value::Type::Array, "", 4},
      {"{}", Value::Type::Object, "", 0},
      {R"({"1234567":1,"12345678":[2],"":{},"\u0041":"x"})", Value::Type::Object, "", 4,
       R"({"1234567":1,"12345678":[2],"":{},"A":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Value v;
    ASSERT_TRUE(parse(c.json, v));
    EXPECT_EQ(v.type(), c.type);
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.isArray() ? v.items().size() : v.members().size(), c.size);
    if (c.type == Value::Type::Bool) {
      EXPECT_EQ(v.asBool(), c.json == "true");
    }
    // Written back as stored, then read and written again: the same text.
    std::string once = asStored(v);
    Value again;
    ASSERT_TRUE(parse(once, again));
    EXPECT_EQ(asStored(again), once);
    // Strings come back in the writer's own escaping, so only the round trip is checked for them.
    if (c.type != Value::Type::String) {
      EXPECT_EQ(once, c.stored.empty() ? c.json : c.stored);
    }
  }
  Value v;
  ASSERT_TRUE(parse(R"([[[["deep enough"]]],{"name that is long":[true]}])", v));
  EXPECT_EQ(v.items()[0].items()[0].items()[0].items()[0].text(), "deep enough");
  // find returns a pointer to the member's value, and the member keeps the long name it was read
  // with.
  EXPECT_TRUE(v.items()[1].find("name that is long")->items()[0].asBool());
  EXPECT_EQ(v.items()[1].members()[0].name(), "name that is long");
}

// Copies and changes never reach a document or another copy.
TEST(JsonValue, CopiesAndChangesStandApart) {
  Value doc;
  ASSERT_TRUE(parse(R"({"list":[["only item"]],"name":"a text of some length","n":1})", doc));
  // list is copied before any change, so later sets and the reset of doc must not show through it.
  Value list = *doc.find("list");
  Value copy = doc;
  doc.set("n", Value::number("2"));
  doc.set("added", Value::string("another text of some length"));
  EXPECT_EQ(asStored(copy), R"({"list":[["only item"]],"name":"a text of some length","n":1})");
  EXPECT_EQ(asStored(doc), R"({"list":[["only item"]],"name":"a text of some length","n":2,)"
                           R"("added":"another text of some length"})");
  doc = Value();  // the document goes; what was copied out of it stays
  EXPECT_EQ(asStored(list), R"([["only item"]])");
  // Setting an existing name replaces its value in place: "list" stays first.
  copy.set("list", list.items()[0]);
  EXPECT_EQ(asStored(copy), R"({"list":["only item"],"name":"a text of some length","n":1})");

  Value built = Value::object();
  built.set("a", Value::array({Value::boolean(true), Value(), Value::string("12345678")}));
  // built is set into itself while "a" still holds the array, so the later replacement of "a"
  // leaves the copy under "b" unchanged.
  built.set("b", built);
  built.set("a", Value::object());
  EXPECT_EQ(asStored(built), R"({"a":{},"b":{"a":[true,null,"12345678"]}})");
  Value moved = std::move(built);
  // The test relies on a moved-from Value being null.
  EXPECT_TRUE(built.isNull());
  EXPECT_EQ(moved.find("b")->find("a")->items()[2].text(), "12345678");

  Value failed = Value::string("kept");
  // A failed parse leaves the destination as it was.
  EXPECT_FALSE(parse(R"({"a":[1,2,)", failed));
  EXPECT_EQ(failed.text(), "kept");
}

// Reading an object must not cost the square of its members: one this size
// would then take hours, and the test would run into its time limit.
TEST(JsonValue, ReadsAMillionMembersInOnePass) {
  constexpr int kMembers = 1000000;
  std::string text = "{";
  char name[16];
  for (int i = 0; i < kMembers; ++i) {
    // The format writes 11 characters plus the terminator, which fits in 16. With %07d the names
    // sort the same way they are numbered.
    std::snprintf(name, sizeof name, "\"k%07d\":", i);
    text += name;
    text += "0,";
  }
  // The two redefinitions must keep the count at one million and update the first and last members
  // in place.
  text += R"("k0000000":1,"k0999999":2})";
  Value v;
  ASSERT_TRUE(parse(text, v));
  ASSERT_EQ(v.members().size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(v.members().front().name(), "k0000000");
  EXPECT_EQ(v.members().front().value().text(), "1");
  EXPECT_EQ(v.members()[1].name(), "k0000001");
  EXPECT_EQ(v.members().back().name(), "k0999999");
  EXPECT_EQ(v.members().back().value().text(), "2");
}

TEST(JsonValue, NumberToDoubleFollowsFloat64Rules) {
  double d = 0;
  // 1e309 overflows a double and is refused, while 1e-400 underflows to zero and is accepted. So
  // does a fraction whose only nonzero digit lies hundreds of places down.
  EXPECT_TRUE(numberToDouble("1e308", d));
  EXPECT_FALSE(numberToDouble("1e309", d));
  EXPECT_FALSE(numberToDouble("-1e400", d));
  EXPECT_TRUE(numberToDouble("1e-400", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(
      numberToDouble("0.000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000001",
                     d));
  EXPECT_EQ(d, 0.0);
}

// The writer's edges differ from plain's: fixed form runs up to 1e20 and down to 1e-6, with the
// exponent beyond those points. Its exponent has no leading zero, so 1e-7 rather than 1e-07.
TEST(JsonWriter, FormatsNumbersShortestWithExponentOnlyOutsideRange) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789e20, "1.23456789e+28"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {12345.678, "12345.678"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatNumber(c.in), c.want) << c.in;
}

TEST(JsonWriter, CanonicalFormSortsEscapesAndReformats) {
  // Sorting, 1.0 becoming 1, 1e2 becoming 100 and HTML escaping of <&> are all checked in one
  // text. U+2028 and U+2029 are escaped even though they are valid, and with html false "<" is
  // left as it is.
  EXPECT_EQ(canonical(R"({"b":1.0,"a":{"z":1e2,"y":"<&>"},"\u00e9":null})"),
            R"({"a":{"y":"\u003c\u0026\u003e","z":100},"b":1,"é":null})");
  EXPECT_EQ(canonical("\"\xe2\x80\xa8\xe2\x80\xa9\""), "\"\\u2028\\u2029\"");
  EXPECT_EQ(canonical("\"<\"", false), "\"<\"");
  EXPECT_EQ(canonical("\"\\u0001\\n\\\"\\\\\""), "\"\\u0001\\n\\\"\\\\\"");
  // Bytes are sorted as unsigned: "z" before "é".
  EXPECT_EQ(canonical(R"({"é":1,"z":2})"), R"({"z":2,"é":1})");
}

TEST(JsonWriter, WritesInvalidUtf8AsReplacement) {
  std::string out;
  appendQuoted(out, "a\xff", false);
  EXPECT_EQ(out, "\"a\\ufffd\"");
}

TEST(GoFormat, QuoteLikeStrconv) {
  EXPECT_EQ(quote("abc"), "\"abc\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("\n\t\x01\x7f"), "\"\\n\\t\\x01\\x7f\"");
  EXPECT_EQ(quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
  // The no-break space is valid UTF-8 but not printable, so it is escaped, as is U+F0000 with the
  // long \U form.
  EXPECT_EQ(quote("\xc2\xa0"), "\"\\u00a0\"");
  EXPECT_EQ(quote("\xf3\xb0\x80\x80"), "\"\\U000f0000\"");
  EXPECT_EQ(quoteList({"start_date", "end_date"}), "[\"start_date\" \"end_date\"]");
}

TEST(GoFormat, PlainValues) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", "<nil>"},
      {"true", "true"},
      {"10.5", "10.5"},
      {"10.0", "10"},
      {"1000000", "1e+06"},
      {"123456", "123456"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"\"text\"", "text"},
      {"[1,\"a\",null]", "[1 a <nil>]"},
      {R"({"b":[1],"a":{"c":true}})", "map[a:map[c:true] b:[1]]"},
  };
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(parse(c.json, v)) << c.json;
    EXPECT_EQ(plain(v), c.want) << c.json;
  }
}

}  // namespace
}  // namespace stridemark::json
