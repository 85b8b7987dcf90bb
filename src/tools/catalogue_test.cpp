/*
 * Drives the built server through JSON-RPC lines, using fake collaborators, and checks what a host
 * would see. It compares the tools listing with a golden file, checks garmin_status's success and
 * failure results, and checks that argument failures come before any handler. The fixture's fake
 * client and key reader count their calls, so a test can prove nothing reached Garmin or the key
 * store. savedKey and storeFails steer the key reader, and each run builds a fresh server.
 */
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "credentials/keystore.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/fake_collaborators.h"
#include "support/fake_http.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

// The listing a host sees, written out by hand from the tool definitions
// (tests/golden/tools-list.json, which e2e compares with as well): it checks
// that the schemas derived from the records come out exactly so.
std::string expectedTools() {
  const std::string path = std::string(STRIDEMARK_GOLDEN_DIR) + "/tools-list.json";
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT: an unopened file yields empty text, so the listing comparison fails
  // as well.
  EXPECT_TRUE(in) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reparses and rewrites the golden JSON, so the file's whitespace has no bearing on the
// comparison.
std::string compact(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::parse(text, v));
  json::Writer w;
  json::writeValue(w, v, false);
  return w.take();
}

// Runs requests through the server and returns each answer line's result.
class CatalogueTest : public testing::Test {
 protected:
  std::unique_ptr<ToolServer> build() {
    Collaborators with = test::fakeCollaborators();
    // Every request is counted and gets an empty result; the tests assert that the count stays at
    // zero.
    with.client = [this](const Context&, const HttpRequest&) {
      ++httpCalls;
      return HttpResult{};
    };
    // Reads savedKey and storeFails through this when called, not when built, so a test can change
    // them between runs.
    with.readKey = [this](const Context&) -> Result<std::string> {
      ++keyReads;
      if (storeFails) return Error::make("Could not open the operating system credential store.");
      return savedKey;
    };
    return buildServer(std::move(with));
  }

  // Prefixes the initialize request and waits for one more line than answers. The first line,
  // initialize's answer, is then dropped, so lines[i] answers the (i+1)-th request.
  std::vector<std::string> run(const std::string& requests, size_t answers) {
    auto server = build();
    Error err;
    auto lines = test::runSession(
        *server,
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
        "\n" +
            requests,
        answers + 1, &err);
    EXPECT_FALSE(err);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  std::string savedKey;
  bool storeFails = false;
  int keyReads = 0;
  int httpCalls = 0;
};

TEST_F(CatalogueTest, ListsTheFiveToolsSortedWithDerivedSchemas) {
  auto lines = run(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                   "\n",
                   1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + compact(expectedTools()) +
                          R"(,"ttlMs":0,"cacheScope":"public"}})"
                          "\n");
}

TEST_F(CatalogueTest, GarminStatusReportsTheKeyAndTodaysDate) {
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"garmin_status"}})"
      "\n";
  // The fake collaborators' fixed date appears twice: escaped inside the text content, and as
  // structuredContent.
  EXPECT_EQ(
      run(call, 1)[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"key_saved\":false,\"local_date\":\"2026-12-16\"}"}],"structuredContent":{"key_saved":false,"local_date":"2026-12-16"}}})"
      "\n");
  savedKey = "abc";
  // Any nonempty savedKey makes key_saved true.
  EXPECT_NE(run(call, 1)[0].find(R"("structuredContent":{"key_saved":true,)"), std::string::npos);
  storeFails = true;
  // A failing store yields only the store's sentence and isError, with no structuredContent.
  EXPECT_EQ(
      run(call, 1)[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Could not open the operating system credential store."}],"isError":true}})"
      "\n");
  // None of the three runs sent an HTTP request.
  EXPECT_EQ(httpCalls, 0);
}

TEST_F(CatalogueTest, ArgumentChecksRunBeforeAnyHandler) {
  // Three calls with bad arguments: an unknown key, a missing required start_date, and an offset,
  // which only list_activities accepts.
  auto lines = run(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"garmin_status","arguments":{"key":"x"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_activities","arguments":{"end_date":"2026-01-01"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"activity_summary","arguments":{"start_date":"a","end_date":"b","offset":1}}})"
      "\n",
      3);
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_NE(
      all.find(
          R"(validating \"arguments\": validating root: unexpected additional properties [\"key\"])"),
      std::string::npos);
  EXPECT_NE(
      all.find(
          R"(validating \"arguments\": validating root: required: missing properties: [\"start_date\"])"),
      std::string::npos);
  EXPECT_NE(
      all.find(
          R"(validating \"arguments\": validating root: unexpected additional properties [\"offset\"])"),
      std::string::npos);
  // Both counters are zero because prepare rejected each call before its handler could read the
  // key or call Garmin.
  EXPECT_EQ(keyReads, 0);
  EXPECT_EQ(httpCalls, 0);
}

}  // namespace
}  // namespace stridemark
