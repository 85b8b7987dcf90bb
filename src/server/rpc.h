// The JSON-RPC 2.0 envelope: decoding the host's messages and batches, and
// writing answers, each into its batch's slot where it came in a batch.
//
// Thread rules: decode runs on the reader thread. An Outbox is used from
// any thread; its lock makes each message one write and keeps anything
// from being written once it is closed. A batch's answers may come from
// different threads: its own lock guards its slots, and the batch is
// written by whichever answer fills the last one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mutex.h"
#include "json/value.h"
#include "json/writer.h"

namespace stridemark::rpc {

struct Message {
  std::string method;  // empty for a response
  bool hasId = false;
  std::string id;  // the ID as JSON text
  const json::Value* params = nullptr;
};

// A request ID (a string or a number) as JSON text; empty for anything else.
std::string idText(const json::Value& id);

struct Batch;

// Where a request's answer goes: straight out, or into its batch's slot.
struct Reply {
  std::string id;  // the request's ID as JSON text
  std::shared_ptr<Batch> batch;
  size_t slot = 0;
};

struct Incoming {
  Message message;
  Reply reply;
};

// Decodes one JSON text from the host: a single message, or a batch (an
// array) whose requests each get a slot in one Batch, in order. Returns
// false, with nothing to handle, when the value or any item of the batch
// is not a JSON-RPC 2.0 message. The messages point into v.
bool decode(const json::Value& v, std::vector<Incoming>& out);

// Writes the members of an object; the caller opens and closes it.
using MemberWriter = std::function<void(json::Writer&)>;

class Outbox {
 public:
  // output writes one message and returns false when it failed; then the
  // outbox closes and interruptInput (if any) wakes the reader.
  Outbox(std::function<bool(std::string_view)> output, std::function<void()> interruptInput);

  // {"jsonrpc":"2.0","id":ID,"result":{members}}
  void result(const Reply& reply, const MemberWriter& members = {});
  // {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE}}, with
  // "data":{data} after the message when data is given.
  void error(const Reply& reply, int code, std::string_view message, const MemberWriter& data = {});

  // Nothing is written once this returns.
  void close() EXCLUDES(mutex_);
  // True once a write failed.
  bool failed() const { return failed_; }

 private:
  void answer(const Reply& reply, std::string_view kind, const MemberWriter& members);
  void deliver(const Reply& reply, std::string response);
  void write(std::string text) EXCLUDES(mutex_);

  Mutex mutex_;
  std::function<bool(std::string_view)> output_ GUARDED_BY(mutex_);
  std::function<void()> interruptInput_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> failed_{false};
};

}  // namespace stridemark::rpc
