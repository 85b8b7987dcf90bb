/*
 * Serves one JSON-RPC session for the registered tools. run reads framed message texts in a loop
 * and passes each to Session::handleText. handleText parses the text, applies the batch rules,
 * decodes it into messages and hands each to handle. Requests go through handleRequest, which
 * finds the method in kMethods, works out whether a per-request revision in _meta applies, and
 * enforces the legacy and handshake rules before it calls the member handler. Tool calls have
 * their arguments prepared on the reader thread and are then queued on the CallRunner, whose
 * answers go through the same Outbox. Every way out of run calls shutdown first.
 */
#include "server/server.h"

#include <algorithm>

#include "json/gofmt.h"
#include "json/writer.h"
#include "server/rpc.h"

namespace stridemark {

namespace {

// Newest first; writeRevisions sends this exact order as the supported list.
constexpr const char* kKnownRevisions[] = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26",
                                           "2024-11-05"};
// Revisions are compared as strings; dates in this form sort the same as they do in time, so
// "2025-06-18" < "2026-07-28".
constexpr std::string_view kNewestRevision = "2026-07-28";
// This is what initialize answers when the requested revision is unknown, or is the newest or
// later; asking for "2026-07-28" gets "2025-11-25".
constexpr std::string_view kFallbackRevision = "2025-11-25";
// A session negotiated at this revision or later refuses batches in handleText.
constexpr std::string_view kBatchlessRevision = "2025-06-18";
constexpr std::string_view kMetaRevision = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";

bool isKnownRevision(std::string_view r) {
  for (const char* known : kKnownRevisions)
    if (r == known) return true;
  return false;
}

}  // namespace

using rpc::Message;
using rpc::Reply;

struct ToolServer::Session {
  // One served (or deliberately refused) method. A method missing from the
  // table, or present without a handler, is not found.
  struct Method {
    std::string_view name;
    bool beforeHandshake;  // answered before initialize completes
    bool legacy;           // allowed in a negotiated session
    bool perRequest;       // allowed with a per-request protocol revision
    // A null handler makes findMethod's entry count as not found, once the legacy and per-request
    // refusals have been tried.
    void (Session::*handle)(const Message&, const Reply&, bool perRequest);
  };
  static const Method kMethods[];

  const ToolServer& server;
  // Shared with the call threads, which write their answers through it.
  rpc::Outbox out;
  // Takes the server's thread starter when the session is built in run, so setStartThread must
  // come before run.
  CallRunner calls;

  // Reader-thread state.
  bool initialized = false;
  // Empty until initialize succeeds; handleText compares it against kBatchlessRevision.
  std::string negotiated;
  std::string tools;  // the listing's "tools" array, built once

  Session(const ToolServer& s, std::function<bool(std::string_view)> output,
          std::function<void()> interruptInput)
      : server(s), out(std::move(output), std::move(interruptInput)), calls(server.startThread_) {}

  // A result; under a per-request revision it also names the server and
  // says the result is complete.
  void result(const Reply& reply, bool perRequest, const rpc::MemberWriter& members = {}) {
    // The handler's members are written first, so a per-request result always ends with _meta and
    // then resultType.
    out.result(reply, [&](json::Writer& w) {
      if (members) members(w);
      if (!perRequest) return;
      w.key("_meta");
      w.beginObject();
      w.key("io.modelcontextprotocol/serverInfo");
      writeServerInfo(w);
      w.endObject();
      w.key("resultType");
      w.string("complete");
    });
  }

  void writeServerInfo(json::Writer& w) const {
    w.beginObject();
    w.key("name");
    w.string(server.info_.name);
    w.key("version");
    w.string(server.info_.version);
    w.endObject();
  }

  // The members initialize and server/discover share, in their order.
  void writeCapabilitiesAndInstructions(json::Writer& w) const {
    w.key("capabilities");
    w.raw(R"({"logging":{},"tools":{"listChanged":true}})");
    w.key("instructions");
    w.string(server.info_.instructions);
  }

  static void writeRevisions(json::Writer& w) {
    w.beginArray();
    for (const char* revision : kKnownRevisions) w.string(revision);
    w.endArray();
  }

  // Built at most once per session. Tools are sorted by name so the listing does not depend on the
  // order of add. Read-only tools get fixed annotations.
  const std::string& toolsArray() {
    if (!tools.empty()) return tools;
    std::vector<const Tool*> sorted;
    for (const Tool& t : server.tools_) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(),
              [](const Tool* a, const Tool* b) { return a->name < b->name; });
    json::Writer w;
    w.beginArray();
    for (const Tool* t : sorted) {
      w.beginObject();
      if (t->readOnly) {
        w.key("annotations");
        w.raw(R"({"idempotentHint":false,"readOnlyHint":true})");
      }
      w.key("description");
      w.string(t->description);
      w.key("inputSchema");
      json::writeValue(w, t->inputSchema, false);
      w.key("name");
      w.string(t->name);
      w.key("outputSchema");
      json::writeValue(w, t->outputSchema, false);
      w.endObject();
    }
    w.endArray();
    tools = w.take();
    return tools;
  }

  // End of the session: no answer is written after this; waiting calls are
  // dropped, running ones cancelled and waited for.
  void shutdown() {
    // The outbox closes before calls are cancelled, so the answers of cancelled calls are never
    // written.
    out.close();
    calls.shutdown();
  }

  // Malformed or unknown cancellations are ignored silently, because a notification never gets an
  // answer.
  void cancel(const json::Value* params) {
    if (!params || !params->isObject()) return;
    const json::Value* id = params->find("requestId");
    if (!id) return;
    std::string key = rpc::idText(*id);
    if (key.empty()) return;
    calls.cancel(key);
  }

  // The tool result: the output as text and as structured content, or the
  // failure's sentence flagged as an error.
  void toolResult(const Reply& reply, bool perRequest, const Result<std::string>& outcome) {
    // On failure the error sentence becomes the text; on success the value is JSON text, sent both
    // escaped as text and raw as structuredContent.
    const std::string& text = outcome.err ? outcome.err.text() : outcome.value;
    result(reply, perRequest, [&](json::Writer& w) {
      w.key("content");
      w.beginArray();
      w.beginObject();
      w.key("type");
      w.string("text");
      w.key("text");
      w.string(text);
      w.endObject();
      w.endArray();
      if (outcome.err) {
        w.key("isError");
        w.boolean(true);
      } else {
        w.key("structuredContent");
        w.raw(outcome.value);
      }
    });
  }

  // --- The method handlers ---

  void initialize(const Message& m, const Reply& reply, bool) {
    // A repeated initialize gets a code 0 error and leaves the negotiated revision unchanged.
    if (initialized) {
      out.error(reply, 0, "duplicate " + json::quote("initialize") + " received");
      return;
    }
    std::string wanted;
    if (m.params && m.params->isObject())
      if (const json::Value* v = m.params->find("protocolVersion"); v && v->isString())
        wanted = v->text();
    // A known revision older than the newest is kept ("2024-11-05" stays "2024-11-05"). A missing,
    // unknown or newest value falls back to kFallbackRevision.
    negotiated = isKnownRevision(wanted) && wanted < kNewestRevision
                     ? wanted
                     : std::string(kFallbackRevision);
    // Set before the answer is written; the notifications/initialized notice is not needed to
    // unlock other methods.
    initialized = true;
    result(reply, false, [&](json::Writer& w) {
      writeCapabilitiesAndInstructions(w);
      w.key("protocolVersion");
      w.string(negotiated);
      w.key("serverInfo");
      writeServerInfo(w);
    });
  }

  // ping, and logging/setLevel: the program keeps no log, so any level is fine.
  void acknowledge(const Message&, const Reply& reply, bool perRequest) {
    result(reply, perRequest);
  }

  void listTools(const Message&, const Reply& reply, bool perRequest) {
    result(reply, perRequest, [&](json::Writer& w) {
      w.key("tools");
      w.raw(toolsArray());
      w.key("ttlMs");
      w.integer(0);
      w.key("cacheScope");
      w.string("public");
    });
  }

  // It always answers in the per-request form, whatever the flag says, because the table allows it
  // only under a per-request revision.
  void discover(const Message&, const Reply& reply, bool) {
    result(reply, true, [&](json::Writer& w) {
      writeCapabilitiesAndInstructions(w);
      w.key("serverInfo");
      writeServerInfo(w);
      w.key("supportedVersions");
      writeRevisions(w);
    });
  }

  void callTool(const Message& m, const Reply& reply, bool perRequest) {
    // Missing or non-object params, and a non-string name, are protocol errors. An absent name
    // becomes "" and then fails as unknown tool "".
    if (!m.params || !m.params->isObject()) {
      out.error(reply, -32602, "invalid params");
      return;
    }
    const json::Value* name = m.params->find("name");
    if (name && !name->isString()) {
      out.error(reply, -32602, "invalid params");
      return;
    }
    std::string toolName(name ? name->text() : "");
    const Tool* tool = nullptr;
    // A linear scan with no break, so when two tools share a name the last one added wins.
    for (const Tool& t : server.tools_)
      if (t.name == toolName) tool = &t;
    if (!tool) {
      out.error(reply, -32602, "unknown tool " + json::quote(toolName));
      return;
    }
    // Argument failures are answered at once; only handlers get a thread.
    Result<Tool::Call> prepared = prepareCall(*tool, m.params->find("arguments"));
    // Argument failures come back as a tool result flagged isError, not as a protocol error.
    if (prepared.err) {
      toolResult(reply, perRequest, prepared.err);
      return;
    }
    // The callback captures this; shutdown waits for every call thread before the Session in run
    // is destroyed.
    calls.add(reply.id, std::move(prepared.value),
              [this, reply, perRequest](const Result<std::string>& outcome) {
                toolResult(reply, perRequest, outcome);
              });
  }

  // --- Dispatch ---

  static const Method* findMethod(std::string_view name);

  // A request carrying a protocol revision in _meta is answered under that
  // revision alone, whatever the handshake said.
  void handleRequest(const Message& m, const Reply& reply) {
    // The per-request checks come first, so under a per-request revision an unknown method still
    // falls through to "method not found".
    const Method* method = findMethod(m.method);
    bool perRequest = false;
    if (m.params && m.params->isObject()) {
      const json::Value* meta = m.params->find("_meta");
      const json::Value* revision = meta && meta->isObject() ? meta->find(kMetaRevision) : nullptr;
      // Only revisions at or after the newest switch to per-request mode; an older one in _meta is
      // ignored and the handshake rules apply. "2027-01-01" passes this test but is unknown, so it
      // gets -32022 with the supported list.
      if (revision && revision->isString() && revision->text() >= kNewestRevision) {
        perRequest = true;
        if (!isKnownRevision(revision->text())) {
          out.error(reply, -32022, "unsupported protocol version", [&](json::Writer& w) {
            w.key("supported");
            writeRevisions(w);
            w.key("requested");
            w.string(revision->text());
          });
          return;
        }
        // The capabilities member must be an object, even an empty one.
        const json::Value* caps = meta->find(kMetaCapabilities);
        if (!caps || !caps->isObject()) {
          out.error(reply, -32602,
                    "missing or invalid _meta field " + json::quote(kMetaCapabilities));
          return;
        }
        // Methods such as ping, which are known but not allowed per request, are refused here with
        // -32601.
        if (method && !method->perRequest) {
          out.error(reply, -32601, json::quote(m.method) + " is not supported in the new protocol");
          return;
        }
      }
    }
    // Without a per-request revision, a method that is not legacy (server/discover) is refused
    // with a message naming the newest revision. This happens before the handshake check.
    if (method && !perRequest && !method->legacy) {
      out.error(reply, -32601,
                json::quote(m.method) +
                    " is only supported in protocol version >= " + std::string(kNewestRevision));
      return;
    }
    // Reached by unknown names and by the resources methods, whose entries have no handler.
    if (!method || !method->handle) {
      out.error(reply, -32601, "method not found: " + json::quote(m.method));
      return;
    }
    // Per-request requests skip the handshake, so they work with no initialize at all.
    if (!perRequest && !initialized && !method->beforeHandshake) {
      out.error(reply, 0,
                "method " + json::quote(m.method) + " is invalid during session initialization");
      return;
    }
    (this->*method->handle)(m, reply, perRequest);
  }

  void handleNotification(const Message& m) {
    if (m.method == "notifications/cancelled") cancel(m.params);
    // Everything else, notifications/initialized included, needs no answer.
  }

  // Handles one decoded message; requests answer through reply.
  void handle(const Message& m, const Reply& reply) {
    // A message with an ID but no method is a response and is dropped.
    if (m.method.empty() && m.hasId) return;  // a response: we never ask anything
    if (!m.hasId) {
      handleNotification(m);
      return;
    }
    handleRequest(m, reply);
  }

  Error handleText(const std::string& text) {
    json::Value v;
    // A parse failure ends the whole session instead of getting an error answer.
    if (!json::parse(text, v, kMaxNesting)) return Error::make("invalid JSON-RPC message");
    if (v.isArray()) {
      if (v.items().empty()) return Error::make("empty batch");
      // Before initialize a batch is always accepted; one sent after negotiating "2025-06-18" ends
      // the session with this message.
      if (initialized && negotiated >= kBatchlessRevision)
        return Error::make("JSON-RPC batching is not supported in " +
                           std::string(kBatchlessRevision) +
                           " and later (request version: " + negotiated + ")");
    }
    std::vector<rpc::Incoming> incoming;
    // If any element of a batch fails to decode, none of the batch is handled.
    if (!rpc::decode(v, incoming)) return Error::make("invalid JSON-RPC message");
    // Messages in a batch are handled in their order, so an initialize inside a batch affects the
    // members after it.
    for (const rpc::Incoming& in : incoming) handle(in.message, in.reply);
    return {};
  }
};

// Refused methods stay in the table so that each gets its own answer: the
// resources methods have no handler (not found in a negotiated session) and
// are refused outright under a per-request revision.
// clang-format off
const ToolServer::Session::Method ToolServer::Session::kMethods[] = {
    // name                  before  legacy  per-request  handler
    {"initialize",            true,   true,   false,       &Session::initialize},
    {"ping",                  true,   true,   false,       &Session::acknowledge},
    {"logging/setLevel",      true,   true,   false,       &Session::acknowledge},
    {"tools/list",            false,  true,   true,        &Session::listTools},
    {"tools/call",            false,  true,   true,        &Session::callTool},
    {"server/discover",       false,  false,  true,        &Session::discover},
    {"resources/subscribe",   false,  true,   false,       nullptr},
    {"resources/unsubscribe", false,  true,   false,       nullptr},
};
// clang-format on

const ToolServer::Session::Method* ToolServer::Session::findMethod(std::string_view name) {
  // A linear search over the small fixed table.
  for (const Method& method : kMethods)
    if (method.name == name) return &method;
  return nullptr;
}

// By default each call thread is a plain std::thread running the body.
ToolServer::ToolServer(ServerInfo info)
    : info_(std::move(info)),
      startThread_([](std::function<void()> body) { return std::thread(std::move(body)); }) {}
ToolServer::~ToolServer() = default;

// Names are not checked for duplicates here; callTool picks the last one.
void ToolServer::add(Tool tool) { tools_.push_back(std::move(tool)); }

Error ToolServer::run(const MessageReader::ReadFn& input,
                      const std::function<bool(std::string_view)>& output,
                      const std::function<void()>& interruptInput) {
  // Each run gets a fresh session, with its own handshake state and listing cache.
  Session session(*this, output, interruptInput);
  MessageReader reader(input);
  std::string text;
  while (true) {
    // Finished calls are collected before each read, so they do not pile up over a long session.
    session.calls.reapFinished();
    MessageReader::Status status = reader.next(text);
    if (status == MessageReader::Status::End) {
      session.shutdown();
      // A clean end of input still fails when an answer could not be written.
      if (session.out.failed()) return Error::make("write error");
      return {};
    }
    if (status == MessageReader::Status::Failed) {
      session.shutdown();
      // A write failure takes precedence over the reader's own error.
      return Error::make(session.out.failed() ? "write error" : reader.error());
    }
    // Messages before the failing text have already been answered; the failing text itself gets no
    // answer.
    if (Error err = session.handleText(text)) {
      session.shutdown();
      return err;
    }
  }
}

}  // namespace stridemark
