// The tool server: JSON-RPC 2.0 over the host's pipes, the MCP handshake,
// the tool listing and tool calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/value.h"
#include "server/framing.h"
#include "server/members.h"
#include "server/schema.h"

namespace stridemark {

struct Tool {
  std::string name;
  std::string description;
  bool readOnly = false;  // annotations carry readOnlyHint only when set
  json::Value inputSchema;
  json::Value outputSchema;
  // Runs the handler: the output as canonical JSON text, or the failure
  // whose sentence becomes the failed tool result.
  using Call = std::function<Result<std::string>(const Context&)>;
  // Checks and decodes the arguments object. On success returns the handler
  // bound to the decoded input; otherwise the checker's or decoder's failure
  // (nothing to run).
  std::function<Result<Call>(const json::Value& arguments)> prepare;
};

struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

// At most this many tool calls run at once; later ones wait their turn in
// the order they came.
inline constexpr size_t kMaxRunningCalls = 32;

// Threads of a session:
// - The reader thread (the caller of run) reads and decodes every message
//   and answers all but tool calls itself. A tool call's arguments are
//   checked there too; only its handler runs elsewhere.
// - Up to kMaxRunningCalls call threads run handlers. A call thread takes
//   the oldest waiting call, runs it, writes its answer and takes the next;
//   it ends when none waits. A thread is started when a call arrives and
//   fewer are alive; when none can be started, that call is answered with
//   a failure at once.
// - Locks: the output lock makes each message one write and keeps answers
//   from being written once the session has ended; the calls lock guards
//   the waiting and running calls, their index by request ID and the call
//   threads. No thread holds both, and none holds the calls lock while a
//   handler runs or an answer is written.
// - A cancellation notice (reader thread) stops the calls with that ID: a
//   running one through its context, a waiting one by being answered at
//   once as cancelled (it never starts). At the end of the session waiting
//   calls are dropped, running ones cancelled, and every call thread joined.
class ToolServer {
 public:
  explicit ToolServer(ServerInfo info);
  ~ToolServer();

  // Registers a tool before the session starts.
  void add(Tool tool);

  // How call threads are started: std::thread's way by default, which
  // throws std::system_error when the system has no thread to give. Tests
  // put in one that fails.
  using StartThread = std::function<std::thread(std::function<void()>)>;
  void setStartThread(StartThread start) { startThread_ = std::move(start); }

  // Serves one session: reads messages with input, writes answers with
  // output (each message one call). Returns no error when the input ended
  // cleanly; otherwise an error naming why the session failed. Either way
  // every running call has been cancelled and has returned.
  Error run(const MessageReader::ReadFn& input, const std::function<bool(std::string_view)>& output,
            const std::function<void()>& interruptInput = {});

 private:
  struct Session;
  ServerInfo info_;
  std::vector<Tool> tools_;
  StartThread startThread_;
};

// Builds a Tool from a typed handler: arguments are checked against the
// input record's schema and decoded into it; the handler's output record is
// encoded, read back, checked against the output schema and re-encoded
// canonically (sorted keys, shortest numbers, <>& escaped).
template <class In, class Out>
Tool makeTool(std::string name, std::string description, bool readOnly,
              std::function<Result<Out>(const Context&, const In&)> handler);

// Reads an encoded output back, checks it against the output schema and
// re-encodes it canonically; fails when it was not encodable or breaks the schema.
Result<std::string> finishOutput(const json::Value& outputSchema, bool encoded,
                                 const std::string& json);

template <class In, class Out>
Tool makeTool(std::string name, std::string description, bool readOnly,
              std::function<Result<Out>(const Context&, const In&)> handler) {
  Tool t;
  t.name = std::move(name);
  t.description = std::move(description);
  t.readOnly = readOnly;
  t.inputSchema = schemaOf<In>();
  t.outputSchema = schemaOf<Out>();
  json::Value inputSchema = t.inputSchema, outputSchema = t.outputSchema;
  auto shared =
      std::make_shared<std::function<Result<Out>(const Context&, const In&)>>(std::move(handler));
  t.prepare = [inputSchema, outputSchema, shared](const json::Value& args) -> Result<Tool::Call> {
    if (std::string failure = checkAgainstSchema(inputSchema, args); !failure.empty())
      return Error::make("validating \"arguments\": " + failure);
    In in{};
    if (Error err = decodeRecord(args, in)) return err;
    return Tool::Call([outputSchema, shared, in = std::move(in)](const Context& ctx) {
      Result<Out> out = (*shared)(ctx, in);
      if (out.err) return Result<std::string>(out.err);
      json::Writer w;
      bool encoded = encodeRecord(w, out.value);
      return finishOutput(outputSchema, encoded, w.text());
    });
  };
  return t;
}

}  // namespace stridemark
