#include "server/server.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "json/gofmt.h"
#include "json/writer.h"

namespace stridemark {

namespace {

constexpr const char* kKnownRevisions[] = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26",
                                           "2024-11-05"};
constexpr std::string_view kNewestRevision = "2026-07-28";
constexpr std::string_view kFallbackRevision = "2025-11-25";
constexpr std::string_view kBatchlessRevision = "2025-06-18";
constexpr std::string_view kMetaRevision = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";

bool isKnownRevision(std::string_view r) {
  for (const char* known : kKnownRevisions)
    if (r == known) return true;
  return false;
}

std::string quoted(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s, false);
  return out;
}

// A Go-style float64 decoder refuses numbers beyond the range of a double.
const json::Value* numberOutOfRange(const json::Value& v) {
  double d = 0;
  switch (v.type()) {
    case json::Value::Type::Number:
      return json::numberToDouble(v.text(), d) ? nullptr : &v;
    case json::Value::Type::Array:
      for (const json::Value& item : v.items())
        if (const json::Value* bad = numberOutOfRange(item)) return bad;
      return nullptr;
    case json::Value::Type::Object:
      for (const auto& [key, item] : v.members())
        if (const json::Value* bad = numberOutOfRange(item)) return bad;
      return nullptr;
    default:
      return nullptr;
  }
}

const char* goKindName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return "bool";
    case json::Value::Type::Number:
      return "number";
    case json::Value::Type::String:
      return "string";
    case json::Value::Type::Array:
      return "array";
    case json::Value::Type::Object:
      return "object";
  }
  return "value";
}

// Where a request's answer goes: straight out, or into its batch's slot.
struct Batch {
  std::mutex mutex;
  std::vector<std::string> slots;
  size_t remaining = 0;
};

struct Reply {
  std::string id;  // the request's ID as JSON text
  std::shared_ptr<Batch> batch;
  size_t slot = 0;
};

struct Message {
  std::string method;
  bool hasId = false;
  std::string id;
  const json::Value* params = nullptr;
};

// False when the text is not a JSON-RPC 2.0 message.
bool decodeMessage(const json::Value& v, Message& m) {
  if (!v.isObject()) return false;
  const json::Value* version = v.find("jsonrpc");
  if (!version || !version->isString() || version->text() != "2.0") return false;
  if (const json::Value* id = v.find("id"); id && !id->isNull()) {
    if (id->isString()) {
      m.id = quoted(id->text());
    } else if (id->isNumber()) {
      m.id = id->text();
    } else {
      return false;
    }
    m.hasId = true;
  }
  if (const json::Value* method = v.find("method")) {
    if (!method->isString()) return false;
    m.method = method->text();
  } else if (!m.hasId) {
    return false;  // neither a request, a notification nor a response
  }
  m.params = v.find("params");
  if (m.params && !m.params->isObject() && !m.params->isArray() && !m.params->isNull())
    return false;
  return true;
}

}  // namespace

ToolOutcome finishOutput(const json::Value& outputSchema, bool encoded, const std::string& text) {
  if (!encoded)
    return {true, "json: unsupported value: the result holds a number JSON cannot carry"};
  json::Value v;
  if (!json::parse(text, v)) return {true, "json: the result could not be read back"};
  if (std::string failure = checkAgainstSchema(outputSchema, v); !failure.empty())
    return {true, "validating tool output: " + failure};
  json::Writer w(true);
  json::writeValue(w, v, true);
  return {false, w.take()};
}

struct ToolServer::Session {
  struct Call {
    std::string id;
    std::stop_source stop;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  const ToolServer& server;
  std::function<bool(std::string_view)> output;
  std::function<void()> interruptInput;

  std::mutex outMutex;
  bool closed = false;
  std::atomic<bool> outputFailed{false};

  // Reader-thread state.
  bool initialized = false;
  std::string negotiated;
  std::string logLevel;
  std::string listing;

  std::mutex callsMutex;
  std::list<Call> calls;

  Session(const ToolServer& s, std::function<bool(std::string_view)> out,
          std::function<void()> intr)
      : server(s), output(std::move(out)), interruptInput(std::move(intr)) {}

  void write(std::string text) {
    text.push_back('\n');
    std::lock_guard lock(outMutex);
    if (closed) return;
    if (!output(text)) {
      closed = true;
      outputFailed = true;
      if (interruptInput) interruptInput();
    }
  }

  void deliver(const Reply& reply, std::string response) {
    if (!reply.batch) {
      write(std::move(response));
      return;
    }
    std::string whole;
    {
      std::lock_guard lock(reply.batch->mutex);
      reply.batch->slots[reply.slot] = std::move(response);
      if (--reply.batch->remaining > 0) return;
      whole = "[";
      for (size_t i = 0; i < reply.batch->slots.size(); ++i) {
        if (i) whole.push_back(',');
        whole += reply.batch->slots[i];
      }
      whole.push_back(']');
    }
    write(std::move(whole));
  }

  void result(const Reply& reply, const std::string& resultJson, bool perRequest) {
    std::string r = resultJson;
    if (perRequest) {
      std::string extra = "\"_meta\":{\"io.modelcontextprotocol/serverInfo\":" + serverInfoJson() +
                          "},\"resultType\":\"complete\"";
      r.pop_back();  // the closing brace
      if (r.size() > 1) r.push_back(',');
      r += extra + "}";
    }
    deliver(reply, "{\"jsonrpc\":\"2.0\",\"id\":" + reply.id + ",\"result\":" + r + "}");
  }

  void error(const Reply& reply, int code, const std::string& message,
             const std::string& data = {}) {
    std::string e = "{\"code\":" + std::to_string(code) + ",\"message\":" + quoted(message);
    if (!data.empty()) e += ",\"data\":" + data;
    e += "}";
    deliver(reply, "{\"jsonrpc\":\"2.0\",\"id\":" + reply.id + ",\"error\":" + e + "}");
  }

  std::string serverInfoJson() const {
    return "{\"name\":" + quoted(server.info_.name) +
           ",\"version\":" + quoted(server.info_.version) + "}";
  }

  std::string capabilitiesJson() const {
    return "{\"logging\":{},\"tools\":{\"listChanged\":true}}";
  }

  const std::string& toolListing() {
    if (!listing.empty()) return listing;
    std::vector<const Tool*> sorted;
    for (const Tool& t : server.tools_) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(),
              [](const Tool* a, const Tool* b) { return a->name < b->name; });
    json::Writer w;
    w.beginObject();
    w.key("tools");
    w.beginArray();
    for (const Tool* t : sorted) {
      w.beginObject();
      if (t->readOnly) {
        w.key("annotations");
        w.raw("{\"idempotentHint\":false,\"readOnlyHint\":true}");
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
    w.key("ttlMs");
    w.integer(0);
    w.key("cacheScope");
    w.string("public");
    w.endObject();
    listing = w.take();
    return listing;
  }

  void reapFinished() {
    std::lock_guard lock(callsMutex);
    for (auto it = calls.begin(); it != calls.end();) {
      if (it->done.load()) {
        it->thread.join();
        it = calls.erase(it);
      } else {
        ++it;
      }
    }
  }

  // End of the session: no answer is written after this; every running call
  // is cancelled and waited for.
  void shutdown() {
    {
      std::lock_guard lock(outMutex);
      closed = true;
    }
    std::lock_guard lock(callsMutex);
    for (Call& c : calls) c.stop.request_stop();
    for (Call& c : calls)
      if (c.thread.joinable()) c.thread.join();
    calls.clear();
  }

  void cancel(const json::Value* params) {
    if (!params || !params->isObject()) return;
    const json::Value* id = params->find("requestId");
    if (!id) return;
    std::string key = id->isString() ? quoted(id->text()) : id->isNumber() ? id->text() : "";
    if (key.empty()) return;
    std::lock_guard lock(callsMutex);
    for (Call& c : calls)
      if (c.id == key) c.stop.request_stop();
  }

  // Runs a handler on a thread of its own, so that calls run side by side.
  void startCall(Tool::Call run, Reply reply, bool perRequest) {
    std::lock_guard lock(callsMutex);
    Call& call = calls.emplace_back();
    call.id = reply.id;
    Context ctx(call.stop.get_token());
    call.thread =
        std::thread([this, &call, ctx, run = std::move(run), reply = std::move(reply), perRequest] {
          ToolOutcome outcome = run(ctx);
          result(reply, toolResultJson(outcome), perRequest);
          call.done = true;
        });
  }

  static std::string toolResultJson(const ToolOutcome& outcome) {
    std::string r = "{\"content\":[{\"type\":\"text\",\"text\":" + quoted(outcome.text) + "}]";
    if (outcome.failed) {
      r += ",\"isError\":true}";
    } else {
      r += ",\"structuredContent\":" + outcome.text + "}";
    }
    return r;
  }

  void callTool(const Message& m, const Reply& reply, bool perRequest) {
    if (!m.params || !m.params->isObject()) {
      error(reply, -32602, "invalid params");
      return;
    }
    const json::Value* name = m.params->find("name");
    if (name && !name->isString()) {
      error(reply, -32602, "invalid params");
      return;
    }
    std::string toolName = name ? name->text() : "";
    const Tool* tool = nullptr;
    for (const Tool& t : server.tools_)
      if (t.name == toolName) tool = &t;
    if (!tool) {
      error(reply, -32602, "unknown tool " + json::quote(toolName));
      return;
    }
    json::Value args = json::Value::object();
    if (const json::Value* given = m.params->find("arguments"); given && !given->isNull()) {
      if (!given->isObject()) {
        result(
            reply,
            toolResultJson(
                {true, std::string("validating \"arguments\": unmarshaling arguments: json: "
                                   "cannot unmarshal ") +
                           goKindName(*given) + " into Go value of type map[string]interface {}"}),
            perRequest);
        return;
      }
      if (const json::Value* bad = numberOutOfRange(*given)) {
        result(reply,
               toolResultJson({true,
                               "validating \"arguments\": unmarshaling arguments: json: cannot "
                               "unmarshal number " +
                                   bad->text() + " into Go value of type float64"}),
               perRequest);
        return;
      }
      args = *given;
    }
    // Argument failures are answered at once; only handlers get a thread.
    Tool::Call run;
    if (std::optional<ToolOutcome> failed = tool->prepare(args, run)) {
      result(reply, toolResultJson(*failed), perRequest);
      return;
    }
    startCall(std::move(run), reply, perRequest);
  }

  void handleRequest(const Message& m, const Reply& reply) {
    const std::string& method = m.method;
    bool perRequest = false;
    if (m.params && m.params->isObject()) {
      const json::Value* meta = m.params->find("_meta");
      const json::Value* revision = meta && meta->isObject() ? meta->find(kMetaRevision) : nullptr;
      if (revision && revision->isString() && revision->text() >= kNewestRevision) {
        perRequest = true;
        if (!isKnownRevision(revision->text())) {
          std::string data = "{\"supported\":[";
          for (size_t i = 0; i < std::size(kKnownRevisions); ++i) {
            if (i) data.push_back(',');
            data += quoted(kKnownRevisions[i]);
          }
          data += "],\"requested\":" + quoted(revision->text()) + "}";
          error(reply, -32022, "unsupported protocol version", data);
          return;
        }
        const json::Value* caps = meta->find(kMetaCapabilities);
        if (!caps || !caps->isObject()) {
          error(reply, -32602, "missing or invalid _meta field " + json::quote(kMetaCapabilities));
          return;
        }
        if (method == "initialize" || method == "ping" || method == "logging/setLevel" ||
            method == "resources/subscribe" || method == "resources/unsubscribe") {
          error(reply, -32601, json::quote(method) + " is not supported in the new protocol");
          return;
        }
      }
    }
    if (method == "server/discover" && !perRequest) {
      error(reply, -32601,
            json::quote(method) +
                " is only supported in protocol version >= " + std::string(kNewestRevision));
      return;
    }
    bool served = method == "initialize" || method == "ping" || method == "logging/setLevel" ||
                  method == "tools/list" || method == "tools/call" || method == "server/discover";
    if (!served) {
      error(reply, -32601, "method not found: " + json::quote(method));
      return;
    }
    if (!perRequest && !initialized && method != "initialize" && method != "ping" &&
        method != "logging/setLevel") {
      error(reply, 0,
            "method " + json::quote(method) + " is invalid during session initialization");
      return;
    }
    if (method == "initialize") {
      if (initialized) {
        error(reply, 0, "duplicate " + json::quote("initialize") + " received");
        return;
      }
      std::string wanted;
      if (m.params && m.params->isObject())
        if (const json::Value* v = m.params->find("protocolVersion"); v && v->isString())
          wanted = v->text();
      negotiated = isKnownRevision(wanted) && wanted < kNewestRevision
                       ? wanted
                       : std::string(kFallbackRevision);
      initialized = true;
      result(reply,
             "{\"capabilities\":" + capabilitiesJson() + ",\"instructions\":" +
                 quoted(server.info_.instructions) + ",\"protocolVersion\":" + quoted(negotiated) +
                 ",\"serverInfo\":" + serverInfoJson() + "}",
             false);
    } else if (method == "ping") {
      result(reply, "{}", perRequest);
    } else if (method == "logging/setLevel") {
      if (m.params && m.params->isObject())
        if (const json::Value* level = m.params->find("level"); level && level->isString())
          logLevel = level->text();
      result(reply, "{}", perRequest);
    } else if (method == "tools/list") {
      result(reply, toolListing(), perRequest);
    } else if (method == "server/discover") {
      std::string versions = "[";
      for (size_t i = 0; i < std::size(kKnownRevisions); ++i) {
        if (i) versions.push_back(',');
        versions += quoted(kKnownRevisions[i]);
      }
      versions += "]";
      result(reply,
             "{\"capabilities\":" + capabilitiesJson() +
                 ",\"instructions\":" + quoted(server.info_.instructions) +
                 ",\"serverInfo\":" + serverInfoJson() + ",\"supportedVersions\":" + versions + "}",
             true);
    } else {
      callTool(m, reply, perRequest);
    }
  }

  void handleNotification(const Message& m) {
    if (m.method == "notifications/cancelled") cancel(m.params);
    // Everything else, notifications/initialized included, needs no answer.
  }

  // Handles one decoded message; requests answer through reply.
  void handle(const Message& m, const Reply& reply) {
    if (m.method.empty() && m.hasId) return;  // a response: we never ask anything
    if (!m.hasId) {
      handleNotification(m);
      return;
    }
    handleRequest(m, reply);
  }

  Error handleText(const std::string& text) {
    json::Value v;
    if (!json::parse(text, v, kMaxNesting)) return Error::make("invalid JSON-RPC message");
    if (!v.isArray()) {
      Message m;
      if (!decodeMessage(v, m)) return Error::make("invalid JSON-RPC message");
      Reply reply;
      reply.id = m.id;
      handle(m, reply);
      return {};
    }
    if (v.items().empty()) return Error::make("empty batch");
    if (initialized && negotiated >= kBatchlessRevision)
      return Error::make("JSON-RPC batching is not supported in " +
                         std::string(kBatchlessRevision) +
                         " and later (request version: " + negotiated + ")");
    std::vector<Message> messages(v.items().size());
    size_t requests = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (!decodeMessage(v.items()[i], messages[i])) return Error::make("invalid JSON-RPC message");
      if (messages[i].hasId && !messages[i].method.empty()) ++requests;
    }
    auto batch = std::make_shared<Batch>();
    batch->slots.resize(requests);
    batch->remaining = requests;
    size_t slot = 0;
    for (const Message& m : messages) {
      Reply reply;
      reply.id = m.id;
      if (m.hasId && !m.method.empty()) {
        reply.batch = batch;
        reply.slot = slot++;
      }
      handle(m, reply);
    }
    return {};
  }
};

ToolServer::ToolServer(ServerInfo info) : info_(std::move(info)) {}
ToolServer::~ToolServer() = default;

void ToolServer::add(Tool tool) { tools_.push_back(std::move(tool)); }

Error ToolServer::run(const MessageReader::ReadFn& input,
                      const std::function<bool(std::string_view)>& output,
                      const std::function<void()>& interruptInput) {
  Session session(*this, output, interruptInput);
  MessageReader reader(input);
  std::string text;
  while (true) {
    session.reapFinished();
    MessageReader::Status status = reader.next(text);
    if (status == MessageReader::Status::End) {
      session.shutdown();
      if (session.outputFailed) return Error::make("write error");
      return {};
    }
    if (status == MessageReader::Status::Failed) {
      session.shutdown();
      return Error::make(session.outputFailed ? "write error" : reader.error());
    }
    if (Error err = session.handleText(text)) {
      session.shutdown();
      return err;
    }
  }
}

}  // namespace stridemark
