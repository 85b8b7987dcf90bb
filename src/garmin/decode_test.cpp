/*
 * Tests decodeActivities table by table. Each Case gives a body, whether it must decode, and the
 * activities expected. check runs every case on a vector that already holds a stale record, so a
 * pass shows the old contents were replaced and a refusal shows nothing is left behind. Results
 * are compared as text lines from describe, so a mismatch prints every field. The tables cover the
 * shape of the whole body, the value kinds each kept member accepts, case folding of member names,
 * repeated members and skipping unknown values; two tests probe nesting depth around the reader's
 * bound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "garmin/garmin.h"

namespace stridemark {
namespace {

// One activity as a line of text, so that a mismatch shows every field.
std::string describe(const GarminActivity& r) {
  // An absent number prints "absent", so it can never look like a present zero; the "zero present"
  // case depends on telling them apart.
  auto opt = [](const std::optional<double>& d) {
    return d ? ::testing::PrintToString(*d) : std::string("absent");
  };
  return "ID=" + r.id + " Name=" + r.name + " Start=" + r.start + " Key=" + r.typeKey +
         " Distance=" + opt(r.distance) + " Duration=" + opt(r.duration);
}

// Maps a list to lines so that EXPECT_EQ on the vectors shows which element differs, not just that
// they differ.
std::vector<std::string> describe(const std::vector<GarminActivity>& rs) {
  std::vector<std::string> out;
  for (const GarminActivity& r : rs) out.push_back(describe(r));
  return out;
}

// Builds an expected activity with every field left out unless given; rec("") is the all-empty
// record that a null element or an empty object decodes to.
GarminActivity rec(std::string id, std::string name = "", std::string start = "",
                   std::string key = "", std::optional<double> distance = {},
                   std::optional<double> duration = {}) {
  GarminActivity r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.start = std::move(start);
  r.typeKey = std::move(key);
  r.distance = distance;
  r.duration = duration;
  return r;
}

struct Case {
  const char* name;
  std::string body;
  bool ok;
  std::vector<GarminActivity> want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.body);
    // The stale record must not survive: on success it is replaced by exactly the wanted list, on
    // failure the vector is emptied.
    std::vector<GarminActivity> got = {rec("stale")};
    bool ok = decodeActivities(c.body, got);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(describe(got), describe(c.want));
    } else {
      EXPECT_TRUE(got.empty()) << "nothing of a refused page is kept";
    }
  }
}

// The top level must be one array and nothing else. A byte order mark, trailing text or a second
// value is refused, while null and empty-object elements each still add one empty record in their
// place.
TEST(Decode, WholeBody) {
  check({
      {"empty array", "[]", true, {}},
      {"white space around", " \t\r\n[ ]\n ", true, {}},
      {"empty body", "", false, {}},
      {"only space", "  ", false, {}},
      {"null", "null", false, {}},
      {"object", "{}", false, {}},
      {"number", "3", false, {}},
      {"string", "\"[]\"", false, {}},
      {"true", "true", false, {}},
      {"text after", "[] x", false, {}},
      {"second value", "[][]", false, {}},
      {"unterminated", "[{}", false, {}},
      {"trailing comma", "[{},]", false, {}},
      {"byte order mark", "\xEF\xBB\xBF[]", false, {}},
      {"null element", "[null]", true, {rec("")}},
      {"empty object", "[{}]", true, {rec("")}},
      {"number element", "[1]", false, {}},
      {"string element", "[\"a\"]", false, {}},
      {"array element", "[[]]", false, {}},
      {"order kept",
       R"([{"activityId":3},null,{"activityId":1}])",
       true,
       {rec("3"), rec(""), rec("1")}},
  });
}

// Unknown members of any shape sit between the kept ones; startTimeGMT must not be taken for
// startTimeLocal.
TEST(Decode, AFullActivity) {
  check({
      {"typical",
       R"([{"activityId":12345678901,"activityName":"Morning Run",
            "startTimeLocal":"2024-03-01 07:15:00","startTimeGMT":"2024-03-01 06:15:00",
            "activityType":{"typeId":1,"typeKey":"running","parentTypeId":17},
            "distance":10012.5,"duration":3000.25,"movingDuration":2950,
            "summarizedDiveInfo":{"summarizedDiveGases":[]},"splitSummaries":[{"a":[1,2,{"b":null}]}],
            "hasPolyline":true,"ownerId":1,"deviceId":null}])",
       true,
       {rec("12345678901", "Morning Run", "2024-03-01 07:15:00", "running", 10012.5, 3000.25)}},
  });
}

TEST(Decode, Identifier) {
  check({
      {"twenty digits",
       R"([{"activityId":12345678901234567890}])",
       true,
       {rec("12345678901234567890")}},
      {"as written", R"([{"activityId":-1.0e+03}])", true, {rec("-1.0e+03")}},
      {"fraction", R"([{"activityId":1.0}])", true, {rec("1.0")}},
      {"exponent", R"([{"activityId":1e3}])", true, {rec("1e3")}},
      {"string number", R"([{"activityId":"42"}])", true, {rec("42")}},
      {"string with escapes", R"([{"activityId":"\u0034\u0032"}])", true, {rec("42")}},
      {"string exponent", R"([{"activityId":"-0.5E-7"}])", true, {rec("-0.5E-7")}},
      {"null", R"([{"activityId":null}])", true, {rec("")}},
      {"empty string", R"([{"activityId":""}])", false, {}},
      {"word", R"([{"activityId":"abc"}])", false, {}},
      {"space around", R"([{"activityId":" 42"}])", false, {}},
      {"space after", R"([{"activityId":"42 "}])", false, {}},
      {"leading zero", R"([{"activityId":"042"}])", false, {}},
      {"bare point", R"([{"activityId":"1."}])", false, {}},
      {"plus sign", R"([{"activityId":"+1"}])", false, {}},
      {"hex", R"([{"activityId":"0x1F"}])", false, {}},
      {"true", R"([{"activityId":true}])", false, {}},
      {"object", R"([{"activityId":{}}])", false, {}},
      {"array", R"([{"activityId":[1]}])", false, {}},
      {"bad number", R"([{"activityId":01}])", false, {}},
  });
}

// Escapes are resolved and each invalid UTF-8 byte becomes U+FFFD, so "\xFF\xC3" gives two
// replacement characters. Texts accept only a string or null, and typeKey counts only inside
// activityType.
TEST(Decode, Texts) {
  check({
      {"escapes resolved",
       R"([{"activityName":"a\"b\\c\/d\u00e9\n"}])",
       true,
       {rec("", "a\"b\\c/d\xC3\xA9\n")}},
      {"invalid UTF-8 replaced",
       "[{\"activityName\":\"a\xFF\xC3z\"}]",
       true,
       {rec("", "a\xEF\xBF\xBD\xEF\xBF\xBDz")}},
      {"empty kept empty", R"([{"startTimeLocal":""}])", true, {rec("")}},
      {"start as sent", R"([{"startTimeLocal":"not a time"}])", true, {rec("", "", "not a time")}},
      {"name null", R"([{"activityName":null}])", true, {rec("")}},
      {"name number", R"([{"activityName":1}])", false, {}},
      {"name true", R"([{"activityName":true}])", false, {}},
      {"name object", R"([{"activityName":{}}])", false, {}},
      {"start array", R"([{"startTimeLocal":[]}])", false, {}},
      {"type key",
       R"([{"activityType":{"typeKey":"cycling"}}])",
       true,
       {rec("", "", "", "cycling")}},
      {"type key null", R"([{"activityType":{"typeKey":null}}])", true, {rec("")}},
      {"type key number", R"([{"activityType":{"typeKey":3}}])", false, {}},
      {"type null", R"([{"activityType":null}])", true, {rec("")}},
      {"type string", R"([{"activityType":"running"}])", false, {}},
      {"type array", R"([{"activityType":[]}])", false, {}},
      {"type others skipped",
       R"([{"activityType":{"activityId":true,"x":{"y":[]},"typeKey":"swim"}}])",
       true,
       {rec("", "", "", "swim")}},
      {"typeKey only inside type", R"([{"typeKey":"swim"}])", true, {rec("")}},
  });
}

// Null means absent. A value too small to represent rounds to zero and is kept, a value beyond
// double's range refuses the whole body, and -0 stays present.
TEST(Decode, Numbers) {
  check({
      {"zero present", R"([{"distance":0,"duration":-0}])", true, {rec("", "", "", "", 0.0, -0.0)}},
      {"null absent", R"([{"distance":null,"duration":null}])", true, {rec("")}},
      {"exponent",
       R"([{"distance":1.25e3,"duration":2E-1}])",
       true,
       {rec("", "", "", "", 1250.0, 0.2)}},
      {"largest double",
       R"([{"distance":1.7976931348623157e308}])",
       true,
       {rec("", "", "", "", 1.7976931348623157e308)}},
      {"underflow is zero", R"([{"duration":1e-400}])", true, {rec("", "", "", "", {}, 0.0)}},
      {"beyond range", R"([{"distance":1e400}])", false, {}},
      {"beyond range negative", R"([{"duration":-2e308}])", false, {}},
      {"string number", R"([{"distance":"12.5"}])", false, {}},
      {"true", R"([{"duration":true}])", false, {}},
      {"object", R"([{"distance":{}}])", false, {}},
      {"array", R"([{"duration":[1]}])", false, {}},
  });
}

// Only ASCII case, the long s and the Kelvin sign fold. Other look-alikes match nothing, so their
// values are merely skipped; a name that does not match lets even true through.
TEST(Decode, MemberNamesFoldCase) {
  check({
      {"upper", R"([{"ACTIVITYID":1,"ACTIVITYNAME":"n"}])", true, {rec("1", "n")}},
      {"mixed",
       R"([{"ActivityId":1,"StartTimeLocal":"s","ActivityType":{"TYPEKEY":"k"}}])",
       true,
       {rec("1", "", "s", "k")}},
      {"escaped name", R"([{"\u0061ctivityName":"n"}])", true, {rec("", "n")}},
      {"underscore", R"([{"activity_id":true,"activity_name":{}}])", true, {rec("")}},
      {"hyphen", R"([{"activity-id":true}])", true, {rec("")}},
      {"prefix only", R"([{"activity":true,"activityIdx":true,"distanc":true}])", true, {rec("")}},
      {"longer names",
       R"([{"startTimeLocalX":true,"XstartTimeLocal":true,"":true}])",
       true,
       {rec("")}},
      {"long s",
       "[{\"\xC5\xBFtartTimeLocal\":\"s\",\"di\xC5\xBFtance\":1}]",
       true,
       {rec("", "", "s", "", 1.0)}},
      {"long s escaped", R"([{"\u017ftartTimeLocal":"s"}])", true, {rec("", "", "s")}},
      {"kelvin sign",
       "[{\"activityType\":{\"type\xE2\x84\xAA"
       "ey\":\"k\"}}]",
       true,
       {rec("", "", "", "k")}},
      {"kelvin sign escaped",
       R"([{"activityType":{"type\u212Aey":"k"}}])",
       true,
       {rec("", "", "", "k")}},
      // U+0131 and U+0130 have no simple folding onto i: no match, so the
      // values that would otherwise fail are skipped.
      {"dotless i", "[{\"activ\xC4\xB1tyId\":true}]", true, {rec("")}},
      {"dotted capital I", "[{\"act\xC4\xB0vityId\":true}]", true, {rec("")}},
      {"fullwidth letter", "[{\"\xEF\xBD\x84istance\":true}]", true, {rec("")}},
      {"invalid byte in name", "[{\"distance\xFF\":true}]", true, {rec("")}},
  });
}

// Members are applied in the order they appear. A later null leaves an identifier or text alone
// but clears a number, because number() resets its field. An activityType without typeKey keeps
// the earlier key, and one bad repeat still fails the whole body.
TEST(Decode, RepeatedMembersDecodeInTurn) {
  check({
      {"last number wins", R"([{"activityId":1,"ACTIVITYID":"2"}])", true, {rec("2")}},
      {"null keeps id", R"([{"activityId":1,"activityId":null}])", true, {rec("1")}},
      {"last text wins", R"([{"activityName":"a","activityname":"b"}])", true, {rec("", "b")}},
      {"null keeps text", R"([{"activityName":"a","ActivityName":null}])", true, {rec("", "a")}},
      {"null clears distance", R"([{"distance":5,"Distance":null}])", true, {rec("")}},
      {"null clears duration",
       R"([{"duration":5,"duration":null,"distance":1,"distance":2}])",
       true,
       {rec("", "", "", "", 2.0)}},
      {"type without key keeps key",
       R"([{"activityType":{"typeKey":"run"},"activityType":{"typeId":2}}])",
       true,
       {rec("", "", "", "run")}},
      {"type null keeps key",
       R"([{"activityType":{"typeKey":"run"},"activityType":null}])",
       true,
       {rec("", "", "", "run")}},
      {"type with key replaces",
       R"([{"activityType":{"typeKey":"run"},"ACTIVITYTYPE":{"typeKey":"bike"}}])",
       true,
       {rec("", "", "", "bike")}},
      {"key repeated inside type",
       R"([{"activityType":{"typeKey":"a","typekey":"b"}}])",
       true,
       {rec("", "", "", "b")}},
      {"a later bad value still fails", R"([{"activityName":"a","activityName":1}])", false, {}},
  });
}

TEST(Decode, SkipsUnknownMembersOfAnyShape) {
  // 5000 levels, plus the enclosing array and object, stays well within the decoder's bound of
  // 10000.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  check({
      {"nested",
       R"([{"x":{"a":[1,{"b":null,"c":"\u00e9"}],"d":{}},"y":"z","activityId":5}])",
       true,
       {rec("5")}},
      {"deep", "[{\"x\":" + deep + ",\"activityId\":5}]", true, {rec("5")}},
      {"broken inside", R"([{"x":[1,],"activityId":5}])", false, {}},
      {"bad escape inside", R"([{"x":"\q"}])", false, {}},
      {"raw control inside", "[{\"x\":\"a\x01\"}]", false, {}},
  });
}

TEST(Decode, NestingBeyondTheBoundFailsWithoutCrashing) {
  // 200000 levels is far past the bound of 10000; both inside a member and at top level, the
  // decoder must report failure rather than exhaust memory or the stack.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::vector<GarminActivity> got;
  EXPECT_FALSE(decodeActivities("[{\"x\":" + deep + "}]", got));
  EXPECT_FALSE(decodeActivities(deep, got));
}

}  // namespace
}  // namespace stridemark
