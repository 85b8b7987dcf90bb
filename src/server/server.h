// The tool server: JSON-RPC 2.0 over the host's pipes, the MCP handshake,
// the tool listing and tool calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "server/calls.h"
#include "server/framing.h"
#include "server/tool.h"

namespace stridemark {

struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

// Threads of a session:
// - The reader thread (the caller of run) reads and decodes every message
//   and answers all but tool calls itself. A tool call's arguments are
//   checked there too; only its handler runs on a call thread
//   (CallRunner, server/calls.h), which writes its answer through the
//   session's outbox (server/rpc.h).
// - The handshake, the negotiated revision and the listing are the reader
//   thread's alone.
// - A cancellation notice stops the calls with that ID. At the end of the
//   session the outbox is closed first, so that nothing more is written;
//   then waiting calls are dropped, running ones cancelled, and every call
//   thread joined.
class ToolServer {
 public:
  explicit ToolServer(ServerInfo info);
  ~ToolServer();

  // Registers a tool before the session starts.
  void add(Tool tool);

  // How call threads are started: std::thread's way by default, which
  // throws std::system_error when the system has no thread to give. Tests
  // put in one that fails.
  using StartThread = CallRunner::StartThread;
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
