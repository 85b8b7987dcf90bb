/*
 * Decodes each JSON text from the host into messages and writes the answers back through an
 * Outbox. In a batch, every request gets a numbered slot in one shared Batch. answer() builds one
 * response object, and deliver() either writes it at once or stores it in its slot. The answer
 * that brings the batch's remaining count to zero joins all slots into one array and writes it.
 * write() adds a line feed and sends under the outbox lock, and a failed send closes the outbox
 * and wakes the reader.
 */
#include "server/rpc.h"

namespace stridemark::rpc {

// Only requests take a slot; notifications and responses in a batch are counted out.
struct Batch {
  explicit Batch(size_t requests) : slots(requests), remaining(requests) {}

  Mutex mutex;
  std::vector<std::string> slots GUARDED_BY(mutex);
  size_t remaining GUARDED_BY(mutex);
};

namespace {

// False when the value is not a JSON-RPC 2.0 message.
bool decodeMessage(const json::Value& v, Message& m) {
  if (!v.isObject()) return false;
  const json::Value* version = v.find("jsonrpc");
  if (!version || !version->isString() || version->text() != "2.0") return false;
  if (const json::Value* id = v.find("id"); id && !id->isNull()) {
    m.id = idText(*id);
    // An ID that is neither a string nor a number yields empty text, so the message is rejected.
    if (m.id.empty()) return false;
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

bool isRequest(const Message& m) { return m.hasId && !m.method.empty(); }

}  // namespace

std::string idText(const json::Value& id) {
  if (id.isNumber()) return std::string(id.text());
  if (!id.isString()) return "";
  std::string out;
  json::appendQuoted(out, id.text(), false);
  return out;
}

bool decode(const json::Value& v, std::vector<Incoming>& out) {
  out.clear();
  if (!v.isArray()) {
    Incoming& in = out.emplace_back();
    if (!decodeMessage(v, in.message)) {
      out.clear();
      return false;
    }
    in.reply.id = in.message.id;
    return true;
  }
  out.resize(v.items().size());
  size_t requests = 0;
  // Every item is checked before any Batch exists, so one bad item rejects the whole batch.
  for (size_t i = 0; i < out.size(); ++i) {
    if (!decodeMessage(v.items()[i], out[i].message)) {
      out.clear();
      return false;
    }
    if (isRequest(out[i].message)) ++requests;
  }
  // An empty array gives no messages and still returns true.
  auto batch = std::make_shared<Batch>(requests);
  size_t slot = 0;
  for (Incoming& in : out) {
    in.reply.id = in.message.id;
    if (isRequest(in.message)) {
      in.reply.batch = batch;
      in.reply.slot = slot++;
    }
  }
  return true;
}

Outbox::Outbox(std::function<bool(std::string_view)> output, std::function<void()> interruptInput)
    : output_(std::move(output)), interruptInput_(std::move(interruptInput)) {}

void Outbox::result(const Reply& reply, const MemberWriter& members) {
  answer(reply, "result", members);
}

void Outbox::error(const Reply& reply, int code, std::string_view message,
                   const MemberWriter& data) {
  answer(reply, "error", [&](json::Writer& w) {
    w.key("code");
    w.integer(code);
    w.key("message");
    w.string(message);
    if (!data) return;
    w.key("data");
    w.beginObject();
    data(w);
    w.endObject();
  });
}

void Outbox::close() {
  MutexLock lock(mutex_);
  closed_ = true;
}

void Outbox::answer(const Reply& reply, std::string_view kind, const MemberWriter& members) {
  json::Writer w;
  w.beginObject();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  w.raw(reply.id);
  w.key(kind);
  w.beginObject();
  if (members) members(w);
  w.endObject();
  w.endObject();
  deliver(reply, w.take());
}

void Outbox::deliver(const Reply& reply, std::string response) {
  if (!reply.batch) {
    write(std::move(response));
    return;
  }
  json::Writer w;
  {
    MutexLock lock(reply.batch->mutex);
    reply.batch->slots[reply.slot] = std::move(response);
    // For three requests, remaining goes 3, 2, 1, 0, and only the third answer writes, with the
    // slots in request order whatever order the answers came in.
    if (--reply.batch->remaining > 0) return;
    w.beginArray();
    for (const std::string& slot : reply.batch->slots) w.raw(slot);
    w.endArray();
  }
  write(w.take());
}

void Outbox::write(std::string text) {
  text.push_back('\n');
  MutexLock lock(mutex_);
  // After close() or a failed write, text is dropped silently.
  if (closed_) return;
  if (!output_(text)) {
    closed_ = true;
    failed_ = true;
    if (interruptInput_) interruptInput_();
  }
}

}  // namespace stridemark::rpc
