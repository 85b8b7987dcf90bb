/*
 * Runs whole sessions through ToolServer with one "probe" tool whose handler is chosen by its
 * input text. "fail" returns an error, "wait" spins until it is cancelled, "hold" counts
 * concurrent runs until release_, "inf" returns an infinite value, and any other text is echoed
 * with count/4. The fixture's atomics are shared between the test thread and the call threads.
 * Most tests compare exact answer lines. They cover revision negotiation, handshake rules, the
 * listing, argument messages, batches, session-ending inputs, per-request revisions, cancellation,
 * the bound on running calls and failures to start threads.
 */
#include "server/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "json/value.h"
#include "support/session.h"

namespace stridemark {

// count is an int64, so a number too large for it fails after the schema check has passed (the
// 1e30 case).
struct ProbeInput {
  std::string text;
  int64_t count = 0;
};
// The optional value is listed in the output schema with type ["null","number"].
struct ProbeOutput {
  std::string echo;
  std::optional<double> value;
};

template <>
struct Members<ProbeInput> {
  // This name appears in the conversion failure text for count.
  static constexpr std::string_view name = "probeInput";
  // count is kOmitEmpty with a description, and the expected listing requires only "text".
  static constexpr auto list = std::tuple{
      field("text", &ProbeInput::text), field("count", &ProbeInput::count, kOmitEmpty, "How many")};
};
template <>
struct Members<ProbeOutput> {
  static constexpr std::string_view name = "probeOutput";
  // Both fields are kOmitEmpty, so an empty echo with no value encodes as {}.
  static constexpr auto list = std::tuple{field("echo", &ProbeOutput::echo, kOmitEmpty),
                                          field("value", &ProbeOutput::value, kOmitEmpty)};
};

namespace {

// It asks for "2025-06-18", which is known and older than the newest, so it is kept, and later
// batches are refused.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";

class ServerTest : public testing::Test {
 protected:
  ServerTest() : server_(ServerInfo{"probe", "9.9", "Be nice."}) {
    // The third argument marks the tool read-only, which gives it annotations in the listing.
    server_.add(makeTool<ProbeInput, ProbeOutput>(
        "probe", "Echoes.", true,
        [this](const Context& ctx, const ProbeInput& in) -> Result<ProbeOutput> {
          if (in.text == "fail") return Error::make("It failed.");
          if (in.text == "wait") {
            // Tells the test thread that the handler is running before it sends a cancellation.
            started_ = true;
            while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return ctx.err();
          }
          if (in.text == "hold") {
            // This raises maxRunning_ to now only when now is larger. On failure
            // compare_exchange_weak reloads seen, and the loop stops once seen >= now or the swap
            // succeeds.
            int now = ++running_;
            for (int seen = maxRunning_;
                 now > seen && !maxRunning_.compare_exchange_weak(seen, now);) {
            }
            // Each held call ends on release or on cancellation.
            while (!release_ && !ctx.cancelled())
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running_;
            return ProbeOutput{"held", std::nullopt};
          }
          // An infinite number cannot be encoded, and the test expects an isError result.
          if (in.text == "inf") return ProbeOutput{"x", std::numeric_limits<double>::infinity()};
          // A count of 10 gives 2.5; a count of 0 leaves value empty, so it is omitted.
          return ProbeOutput{in.text,
                             in.count ? std::optional<double>(in.count / 4.0) : std::nullopt};
        }));
  }

  // Runs a whole session over the given input and returns the answers.
  std::vector<std::string> session(const std::string& input, size_t expected = 0,
                                   Error* err = nullptr) {
    return test::runSession(server_, input, expected, err);
  }

  // A handshake plus one tools/call with id 1. The result is the second answer, or "" when the
  // count of answers differs.
  std::string call(const std::string& arguments) {
    auto lines = session(
        std::string(kInit) +
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"probe","arguments":)" +
            arguments + "}}\n",
        2);
    return lines.size() == 2 ? lines[1] : "";
  }

  ToolServer server_;
  // Set by the "wait" handler.
  std::atomic<bool> started_{false};
  // The "hold" calls: how many run now and at most, and their release.
  std::atomic<int> running_{0}, maxRunning_{0};
  // Read by every "hold" handler; setting it ends them all.
  std::atomic<bool> release_{false};
};

// Each case is a fresh session with initialize as the only message. A known older revision is
// kept; the newest, a future one and "bogus" all fall back to "2025-11-25".
TEST_F(ServerTest, NegotiatesTheRevision) {
  struct Case {
    const char* asked;
    const char* got;
  } cases[] = {{"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"},
               {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"},
               {"2030-01-01", "2025-11-25"}, {"bogus", "2025-11-25"}};
  for (const Case& c : cases) {
    auto lines = session(
        std::string(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
        c.asked + "\"}}\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        std::string(
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"logging":{},"tools":{"listChanged":true}},"instructions":"Be nice.","protocolVersion":")") +
            c.got +
            R"(","serverInfo":{"name":"probe","version":"9.9"}}})"
            "\n");
  }
}

// Eight messages give seven answers, because the notification gets none. tools/list before the
// handshake is refused with code 0, ping and logging/setLevel are allowed, the unknown method is
// not found, the second initialize is a duplicate, and server/discover is refused without a
// per-request revision.
TEST_F(ServerTest, RefusesRequestsBeforeTheHandshakeExceptPing) {
  auto lines =
      session(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
              "\n"
              R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
              "\n"
              R"({"jsonrpc":"2.0","id":2,"method":"logging/setLevel","params":{"level":"debug"}})"
              "\n"
              R"({"jsonrpc":"2.0","id":3,"method":"nope/nothing"})"
              "\n" +
              std::string(kInit) +
              R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{}})"
              "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
              "\n"
              R"({"jsonrpc":"2.0","id":5,"method":"server/discover"})"
              "\n");
  // lines[4] is the handshake's own answer and is not checked.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(
      lines[0],
      R"({"jsonrpc":"2.0","id":1,"error":{"code":0,"message":"method \"tools/list\" is invalid during session initialization"}})"
      "\n");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":"p","result":{}})"
                      "\n");
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"result":{}})"
                      "\n");
  EXPECT_EQ(
      lines[3],
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: \"nope/nothing\""}})"
      "\n");
  EXPECT_EQ(
      lines[5],
      R"({"jsonrpc":"2.0","id":4,"error":{"code":0,"message":"duplicate \"initialize\" received"}})"
      "\n");
  EXPECT_EQ(
      lines[6],
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"\"server/discover\" is only supported in protocol version >= 2026-07-28"}})"
      "\n");
}

// Keys come out in the writer's order, and the schemas are embedded as written.
TEST_F(ServerTest, ListsToolsWithSchemasAndCacheHints) {
  auto lines =
      session(std::string(kInit) + R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"
                                   "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[1],
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"annotations":{"idempotentHint":false,"readOnlyHint":true},"description":"Echoes.","inputSchema":{"type":"object","properties":{"text":{"type":"string"},"count":{"type":"integer","description":"How many"}},"required":["text"],"additionalProperties":false},"name":"probe","outputSchema":{"type":"object","properties":{"echo":{"type":"string"},"value":{"type":["null","number"]}},"additionalProperties":false}}],"ttlMs":0,"cacheScope":"public"}})"
      "\n");
}

// failure wraps a message as an isError tool result with id 1.
TEST_F(ServerTest, ChecksArgumentsWithTheCheckersMessages) {
  auto failure = [](const std::string& text) {
    std::string quotedText;
    json::appendQuoted(quotedText, text, false);
    return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" + quotedText +
           R"(}],"isError":true}})"
           "\n";
  };
  struct Case {
    const char* arguments;
    const char* failure;
  } cases[] = {
      {"{}", R"(validating "arguments": validating root: required: missing properties: ["text"])"},
      {"null",
       R"(validating "arguments": validating root: required: missing properties: ["text"])"},
      {R"({"text":"a","extra":1})",
       R"(validating "arguments": validating root: unexpected additional properties ["extra"])"},
      {R"({"Text":"a"})",
       R"(validating "arguments": validating root: unexpected additional properties ["Text"])"},
      {R"({"text":"a","count":null})",
       R"(validating "arguments": validating root: validating /properties/count: type: <nil> has type "null", want "integer")"},
      {R"({"text":"a","count":10.5})",
       R"(validating "arguments": validating root: validating /properties/count: type: 10.5 has type "number", want "integer")"},
      {R"({"text":7})",
       R"(validating "arguments": validating root: validating /properties/text: type: 7 has type "integer", want "string")"},
      {R"({"text":{"b":[1,"x"],"a":null}})",
       R"(validating "arguments": validating root: validating /properties/text: type: map[a:<nil> b:[1 x]] has type "object", want "string")"},
      {"[1]",
       R"(validating "arguments": unmarshaling arguments: json: cannot unmarshal array into Go value of type map[string]interface {})"},
      {R"({"text":"a","count":1e999})",
       R"(validating "arguments": unmarshaling arguments: json: cannot unmarshal number 1e999 into Go value of type float64)"},
      {R"({"text":"a","count":1e30})",
       "json: cannot unmarshal number 1e30 into Go struct field probeInput.count of type int64"},
      {R"({"text":"fail"})", "It failed."},
  };
  // Each case runs in its own session, and the arguments are printed when a case fails.
  for (const Case& c : cases) EXPECT_EQ(call(c.arguments), failure(c.failure)) << c.arguments;
}

TEST_F(ServerTest, ReencodesOutputCanonically) {
  EXPECT_EQ(
      call(R"({"text":"a<b>&c","count":10.0})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"echo\":\"a\\u003cb\\u003e\\u0026c\",\"value\":2.5}"}],"structuredContent":{"echo":"a\u003cb\u003e\u0026c","value":2.5}}})"
      "\n");
  EXPECT_EQ(
      call(R"({"text":""})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{}"}],"structuredContent":{}}})"
      "\n");
  // An output that cannot be encoded is answered as a failed tool result.
  EXPECT_NE(call(R"({"text":"inf"})").find("\"isError\":true"), std::string::npos);
}

// Tool names match case-sensitively, and an unknown tool is a protocol error, not a tool result.
TEST_F(ServerTest, UnknownToolIsAProtocolError) {
  auto lines = session(
      std::string(kInit) +
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"Probe","arguments":{}}})"
      "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool \"Probe\""}})"
            "\n");
}

// The first batch arrives before the handshake and contains an initialize for "2025-03-26", which
// is older than kBatchlessRevision, so the second batch is still accepted. The notification-only
// batch produces no answer line.
TEST_F(ServerTest, BatchesBeforeTheHandshakeAndUnderOldRevisions) {
  auto lines = session(
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}])"
      "\n"
      R"([{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"probe","arguments":{"text":"x"}}},{"jsonrpc":"2.0","id":4,"method":"ping"}])"
      "\n"
      R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])"
      "\n",
      2);
  ASSERT_EQ(lines.size(), 2u);
  // A batch is answered on one line, in the order of its requests.
  EXPECT_EQ(lines[0].substr(0, 46), R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrp)");
  EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-03-26")"), std::string::npos);
  EXPECT_EQ(
      lines[1],
      R"([{"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"echo\":\"x\"}"}],"structuredContent":{"echo":"x"}}},{"jsonrpc":"2.0","id":4,"result":{}}])"
      "\n");
}

// Each case gives the number of answers expected before the session ends and the error it ends
// with.
TEST_F(ServerTest, SessionEndingInputs) {
  struct Case {
    std::string input;
    size_t answers;
    std::string error;
  } cases[] = {
      {std::string(kInit) + R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"
                            "\n",
       1,
       "JSON-RPC batching is not supported in 2025-06-18 and later (request version: 2025-06-18)"},
      {"[]\n", 0, "empty batch"},
      {"{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}\n", 0, "invalid JSON-RPC message"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":5}\n", 0, "invalid JSON-RPC message"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"} {}\n", 0,
       "invalid trailing data at the end of stream"},
      {"{nope}\n", 0, "invalid JSON-RPC message"},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},7]\n", 0, "invalid JSON-RPC message"},
  };
  for (const Case& c : cases) {
    Error err;
    auto lines = session(c.input, 0, &err);
    EXPECT_EQ(lines.size(), c.answers) << c.input;
    EXPECT_EQ(err.text(), c.error) << c.input;
  }
  // Empty input is a clean end with no answers.
  Error err;
  EXPECT_TRUE(session("", 0, &err).empty());
  EXPECT_FALSE(err);
}

// There is no initialize: per-request requests skip the handshake. id 2 is refused because ping is
// not per-request, id 3 lacks the capabilities member, and id 4 names an unknown future revision.
TEST_F(ServerTest, PerRequestRevision) {
  const std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  auto lines = session(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"probe","arguments":{"text":"x"},)" +
          meta + "}}\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{)" + meta + "}}\n" +
          R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})"
          "\n"
          R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})"
          "\n"
          R"({"jsonrpc":"2.0","id":5,"method":"server/discover","params":{)" +
          meta + "}}\n",
      5);
  ASSERT_EQ(lines.size(), 5u);
  // The tools/call answer comes from a call thread, so answers are found by id, not by position.
  auto byId = [&](const std::string& id) {
    for (const auto& l : lines)
      if (l.find("\"id\":" + id + ",") != std::string::npos) return l;
    return std::string();
  };
  EXPECT_EQ(
      byId("1"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"echo\":\"x\"}"}],"structuredContent":{"echo":"x"},"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"probe","version":"9.9"}},"resultType":"complete"}})"
      "\n");
  EXPECT_EQ(
      byId("2"),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"\"ping\" is not supported in the new protocol"}})"
      "\n");
  EXPECT_EQ(
      byId("3"),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"missing or invalid _meta field \"io.modelcontextprotocol/clientCapabilities\""}})"
      "\n");
  EXPECT_EQ(
      byId("4"),
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32022,"message":"unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"requested":"2027-01-01"}}})"
      "\n");
  EXPECT_NE(byId("5").find(R"("resultType":"complete")"), std::string::npos);
}

// Waits for the handshake answer, then for the handler to start, so the cancellation reaches a
// running call. The call is still answered, with "context canceled" as a failure.
TEST_F(ServerTest, CancellationNoticeStopsTheCallAndItsAnswerIsStillWritten) {
  test::Session s(server_);
  s.send(
      std::string(kInit) +
      R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"probe","arguments":{"text":"wait"}}})"
      "\n");
  s.line(1);
  while (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})"
         "\n");
  EXPECT_EQ(
      s.line(2),
      R"({"jsonrpc":"2.0","id":"w","result":{"content":[{"type":"text","text":"context canceled"}],"isError":true}})"
      "\n");
  Error err = s.finish();
  EXPECT_TRUE(err.ok()) << err.text();
}

// One session gets 100 calls that wait for cancellation, 100 calls that answer at once, and then
// 100 cancellations.
TEST_F(ServerTest, ManyConcurrentCallsWithACancellationStorm) {
  // 100 calls wait for cancellation while 100 others answer at once; every
  // call gets exactly one answer.
  constexpr int kCalls = 100;
  test::Session s(server_);
  std::string input = kInit;
  for (int i = 0; i < kCalls; ++i) {
    input += R"({"jsonrpc":"2.0","id":"w)" + std::to_string(i) +
             R"(","method":"tools/call","params":{"name":"probe","arguments":{"text":"wait"}}})"
             "\n";
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
             R"(,"method":"tools/call","params":{"name":"probe","arguments":{"text":"e","count":)" +
             std::to_string(i) + "}}}\n";
  }
  for (int i = 0; i < kCalls; ++i)
    input += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w)" +
             std::to_string(i) + "\"}}\n";
  s.send(input);
  // Waits for the handshake answer plus one per call.
  s.line(1 + 2 * kCalls);
  Error err = s.finish();
  EXPECT_TRUE(err.ok()) << err.text();
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 1u + 2 * kCalls);
  int canceled = 0, answered = 0;
  for (const auto& l : lines) {
    // A cancelled call's answer contains "context canceled"; an immediate one echoes "e".
    if (l.find("context canceled") != std::string::npos) ++canceled;
    if (l.find(R"(\"echo\":\"e\")") != std::string::npos) ++answered;
  }
  EXPECT_EQ(canceled, kCalls);
  EXPECT_EQ(answered, kCalls);
}

// finish ends the input while the call is still running. The session ends with no error and the
// cancelled call's answer is never written.
TEST_F(ServerTest, EndOfInputCancelsRunningCallsAndWritesNothingMore) {
  test::Session s(server_);
  s.send(
      std::string(kInit) +
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"probe","arguments":{"text":"wait"}}})"
      "\n");
  while (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(s.finish());
  EXPECT_EQ(s.lines().size(), 1u);  // the handshake only
}

// A "hold" call with a string ID, so its answer can be found by id.
std::string holdCall(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":")" + id +
         R"(","method":"tools/call","params":{"name":"probe","arguments":{"text":"hold"}}})"
         "\n";
}

// Twenty more calls than kMaxRunningCalls: the extra ones wait. The test waits up to about ten
// seconds for every slot to fill, then cancels the last call, which is still waiting.
TEST_F(ServerTest, BoundedCallsRunAtOnceTheRestWaitStayCancellableAndAreAnswered) {
  constexpr int kCalls = static_cast<int>(kMaxRunningCalls) + 20;
  test::Session s(server_);
  std::string input = kInit;
  for (int i = 0; i < kCalls; ++i) input += holdCall("h" + std::to_string(i));
  s.send(input);
  for (int i = 0; i < 10000 && running_ < static_cast<int>(kMaxRunningCalls); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The last call waits; cancelled, it is answered while every slot is taken.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"h)" +
         std::to_string(kCalls - 1) + "\"}}\n");
  // The cancelled waiting call is answered while every slot is still taken, as the second line.
  EXPECT_EQ(
      s.line(2),
      R"({"jsonrpc":"2.0","id":"h)" + std::to_string(kCalls - 1) +
          R"(","result":{"content":[{"type":"text","text":"context canceled"}],"isError":true}})"
          "\n");
  // Cancelling a waiting call does not change how many calls run.
  EXPECT_EQ(running_, static_cast<int>(kMaxRunningCalls));
  release_ = true;
  // After release every call answers: one line for the handshake plus one per call.
  s.line(1 + kCalls);
  Error err = s.finish();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(maxRunning_, static_cast<int>(kMaxRunningCalls));
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 1u + kCalls);
  std::set<std::string> held;
  for (const auto& l : lines) {
    json::Value v;
    if (l.find(R"(\"echo\":\"held\")") != std::string::npos && json::parse(l, v))
      held.emplace(v.find("id")->text());
  }
  // Every call except the cancelled one ends with "held".
  EXPECT_EQ(held.size(), static_cast<size_t>(kCalls - 1));
}

// Every thread start throws. Each call is answered with a failure sentence and the session goes
// on; the batch is allowed because the session negotiated "2025-03-26".
TEST_F(ServerTest, ACallWithoutAThreadIsAnsweredWithAFailureAndTheSessionGoesOn) {
  server_.setStartThread([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // 2025-03-26 still takes batches.
  auto lines = session(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"probe","arguments":{"text":"e"}}})"
      "\n"
      R"([{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"probe","arguments":{"text":"e"}}},{"jsonrpc":"2.0","id":3,"method":"ping"}])"
      "\n",
      3);
  ASSERT_EQ(lines.size(), 3u);
  const std::string failed =
      R"("result":{"content":[{"type":"text","text":"The server could not start this call. Try again."}],"isError":true}})";
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":1,)" + failed + "\n");
  EXPECT_EQ(lines[2], R"([{"jsonrpc":"2.0","id":2,)" + failed +
                          R"(,{"jsonrpc":"2.0","id":3,"result":{}}])"
                          "\n");
}

// The first thread start succeeds and every later one throws. The test expects the second call to
// be answered normally once the held call is released.
TEST_F(ServerTest, ACallWhoseThreadFailsWaitsForACallThreadStillAlive) {
  std::atomic<int> starts{0};
  server_.setStartThread([&](std::function<void()> body) -> std::thread {
    if (starts++ > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  test::Session s(server_);
  s.send(
      std::string(kInit) + holdCall("h") +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"probe","arguments":{"text":"e"}}})"
      "\n");
  // Waits until the held call runs and the second start has been tried.
  for (int i = 0; i < 10000 && (running_ < 1 || starts < 2); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release_ = true;
  s.line(3);
  EXPECT_TRUE(s.finish().ok());
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(R"(\"echo\":\"held\")"), std::string::npos) << lines[1];
  EXPECT_EQ(
      lines[2],
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"echo\":\"e\"}"}],"structuredContent":{"echo":"e"}}})"
      "\n");
}

// An output that fails its writes ends the session with an error.
TEST_F(ServerTest, BrokenOutputEndsTheSessionWithAnError) {
  Error err;
  test::runSession(server_, kInit, 0, &err, {.brokenOutput = true});
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace stridemark
