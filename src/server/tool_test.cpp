/*
 * Tests that makeTool's output path writes a handler's record once, in canonical form, and fails
 * with Go's message when a double is not finite. The test records cover a string, an int64, an
 * embedded record, a vector of records, optional values and omit-empty members. run builds a tool
 * that takes no input and returns a fixed Sample, then calls it through prepare. Each result is
 * also checked to read back unchanged and to meet the schema derived from the same declaration.
 */
#include "server/tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace stridemark {

struct NoInput {};
struct Lap {
  std::string name;
  int64_t meters = 0;
};
struct Timing {
  double zTime = 0;
  std::optional<double> aPace;
};
struct Sample {
  std::string text;
  int64_t big = 0;
  Timing timing;  // embedded: its members sort among Sample's
  std::vector<Lap> laps;
  bool done = false;
  std::optional<std::string> note;
  std::string skipped;
};

template <>
struct Members<NoInput> {
  static constexpr std::string_view name = "noInput";
  static constexpr auto list = std::tuple{};
};
template <>
struct Members<Lap> {
  static constexpr std::string_view name = "lap";
  static constexpr auto list = std::tuple{field("name", &Lap::name), field("meters", &Lap::meters)};
};
template <>
struct Members<Timing> {
  static constexpr std::string_view name = "timing";
  static constexpr auto list =
      std::tuple{field("z_time", &Timing::zTime), field("a_pace", &Timing::aPace)};
};
template <>
struct Members<Sample> {
  static constexpr std::string_view name = "sample";
  // laps and skipped carry kOmitEmpty and vanish when empty, as in the "plain" case; note and
  // a_pace have no such flag and are written as null when unset.
  static constexpr auto list = std::tuple{
      field("text", &Sample::text),           field("big", &Sample::big),
      embed(&Sample::timing),                 field("laps", &Sample::laps, kOmitEmpty),
      field("done", &Sample::done),           field("note", &Sample::note),
      field("skipped", &Sample::skipped, kOmitEmpty)};
};

namespace {

Result<std::string> run(const Sample& out) {
  // out is captured by value, so each tool returns its own copy; prepare with {} must succeed
  // because NoInput declares no members, and the Call then runs with a default Context.
  Tool tool = makeTool<NoInput, Sample>(
      "sample", "A sample.", true,
      [out](const Context&, const NoInput&) -> Result<Sample> { return out; });
  Result<Tool::Call> call = tool.prepare(json::Value::object());
  if (call.err) return call.err;
  return call.value(Context());
}

// The text as reading it back and writing it canonically gives it: a result
// is written once, and must already be that.
std::string readBackAndRewritten(const std::string& text) {
  json::Value v;
  // A sentinel that can never equal a JSON result, so the comparison with the result fails
  // visibly.
  if (!json::parse(text, v)) return "(does not read back)";
  json::Writer w(true);
  json::writeValue(w, v, true);
  return w.take();
}

// Each result written once as the host sees it: keys in byte order at every
// level (the embedded record's among its host's), numbers as the shortest
// text of their double, texts with <, > and & escaped and bad bytes as
// U+FFFD, and it meets the schema made from the same declaration.
TEST(ToolOutput, WrittenOnceCanonically) {
  // Expected as -0: the sign of zero survives canonical output.
  const double negativeZero = -0.0;
  struct Case {
    const char* name;
    Sample out;
    std::string want;
  };
  // Numbers go through a double: 2^53+1 has no exact double and comes out as 9007199254740992, and
  // INT64_MAX rounds up to 2^63, 9223372036854775808.
  const Case cases[] = {
      {"plain",
       {"run", 42, {1.5, std::nullopt}, {}, false, std::nullopt, ""},
       R"({"a_pace":null,"big":42,"done":false,"note":null,"text":"run","z_time":1.5})"},
      {"members left out when empty, and present when not",
       {"", 0, {0, 0.25}, {{"first", 400}, {"b<>&", -1}}, true, "n", "x"},
       R"({"a_pace":0.25,"big":0,"done":true,"laps":[{"meters":400,"name":"first"},)"
       R"({"meters":-1,"name":"b\u003c\u003e\u0026"}],"note":"n","skipped":"x","text":"",)"
       R"("z_time":0})"},
      {"integers past 2^53 as the double they read back as",
       {"", 9007199254740993, {0, std::nullopt}, {}, false, std::nullopt, ""},
       R"({"a_pace":null,"big":9007199254740992,"done":false,"note":null,"text":"","z_time":0})"},
      {"the largest integer, read back as 2^63",
       {"", std::numeric_limits<int64_t>::max(), {0, std::nullopt}, {}, false, std::nullopt, ""},
       R"({"a_pace":null,"big":9223372036854775808,"done":false,"note":null,"text":"","z_time":0})"},
      {"shortest numbers, exponents only outside 1e-6 to 1e21",
       {"", 0, {1e21, 1e-7}, {}, false, std::nullopt, ""},
       R"({"a_pace":1e-7,"big":0,"done":false,"note":null,"text":"","z_time":1e+21})"},
      {"negative zero",
       {"", 0, {negativeZero, 0.1}, {}, false, std::nullopt, ""},
       R"({"a_pace":0.1,"big":0,"done":false,"note":null,"text":"","z_time":-0})"},
      {"bytes that are not UTF-8 become U+FFFD itself",
       {"a\xff\xc3(\xe2\x80\xa8\xc3\xa9", 0, {0, std::nullopt}, {}, false, "\xed\xa0\x80",
        ""},
       "{\"a_pace\":null,\"big\":0,\"done\":false,\"note\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "\",\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd(\\u2028\xc3\xa9\",\"z_time\":0}"},
  };
  // Built once, from the same declaration as the output, so any drift between encodeRecord and
  // schemaOf fails here.
  json::Value schema = schemaOf<Sample>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = run(c.out);
    ASSERT_TRUE(got.err.ok()) << got.err.text();
    EXPECT_EQ(got.value, c.want);
    // Equal to its own parse-and-rewrite, which proves the text was already canonical when first
    // written.
    EXPECT_EQ(readBackAndRewritten(got.value), got.value);
    json::Value v;
    ASSERT_TRUE(json::parse(got.value, v));
    EXPECT_EQ(checkAgainstSchema(schema, v), "");
  }
}

TEST(ToolOutput, NumberJsonCannotCarryFails) {
  // Each non-finite value goes first into an optional member, then into a plain one. A nonempty
  // laps means the result is not otherwise empty. Either way the whole call fails with
  // finishOutput's message.
  for (double bad : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    Sample deep;
    deep.laps = {{"ok", 1}};
    deep.timing.aPace = bad;
    Result<std::string> got = run(deep);
    EXPECT_EQ(got.err.text(),
              "json: unsupported value: the result holds a number JSON cannot carry");
    deep.timing.aPace = std::nullopt;
    deep.timing.zTime = bad;
    EXPECT_EQ(run(deep).err.text(),
              "json: unsupported value: the result holds a number JSON cannot carry");
  }
}

}  // namespace
}  // namespace stridemark
