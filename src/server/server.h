// The tool server: JSON-RPC 2.0 over the host's pipes, the MCP handshake,
// the tool listing and tool calls.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "server/framing.h"
#include "server/tool.h"

namespace stridemark {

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
// - Locks: the outbox's lock (server/rpc.h) makes each message one write
//   and keeps answers from being written once the session has ended; the
//   calls lock guards the waiting and running calls, their index by request
//   ID and the call threads. No thread holds both, and none holds the calls lock while a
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

}  // namespace stridemark
