// A tool as the server lists and calls it, and makeTool, which builds one
// from a typed handler: the arguments are checked and decoded, the output
// written canonically, with the Go MCP servers' messages for every failure.
//
// Thread rules: prepare runs on the reader thread, a Call on a call thread;
// a Tool and the handler it holds are shared by every call and only read.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "json/value.h"
#include "json/writer.h"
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

// Prepares a call of tool from the "arguments" of tools/call (null when
// absent): absent or JSON null is the empty object. Fails as Go's
// unmarshaling into a map does for arguments that are not an object or
// hold a number beyond a double's range; otherwise returns tool.prepare's
// outcome.
Result<Tool::Call> prepareCall(const Tool& tool, const json::Value* arguments);

// Builds a Tool from a typed handler: arguments are checked against the
// input record's schema and decoded into it; the handler's output record is
// written once, canonically (sorted keys, shortest numbers, <>& escaped:
// encodeRecord). Its schema is made from the same declaration, so the
// output always meets it (the tool tests check that it does).
template <class In, class Out>
Tool makeTool(std::string name, std::string description, bool readOnly,
              std::function<Result<Out>(const Context&, const In&)> handler);

// The output as written by encodeRecord, or, when it was not encodable
// (a double that is not finite), Go's failure for it.
Result<std::string> finishOutput(bool encoded, std::string text);

template <class In, class Out>
Tool makeTool(std::string name, std::string description, bool readOnly,
              std::function<Result<Out>(const Context&, const In&)> handler) {
  Tool t;
  t.name = std::move(name);
  t.description = std::move(description);
  t.readOnly = readOnly;
  t.inputSchema = schemaOf<In>();
  t.outputSchema = schemaOf<Out>();
  json::Value inputSchema = t.inputSchema;
  auto shared =
      std::make_shared<std::function<Result<Out>(const Context&, const In&)>>(std::move(handler));
  t.prepare = [inputSchema, shared](const json::Value& args) -> Result<Tool::Call> {
    if (std::string failure = checkAgainstSchema(inputSchema, args); !failure.empty())
      return Error::make("validating \"arguments\": " + failure);
    In in{};
    if (Error err = decodeRecord(args, in)) return err;
    return Tool::Call([shared, in = std::move(in)](const Context& ctx) {
      Result<Out> out = (*shared)(ctx, in);
      if (out.err) return Result<std::string>(out.err);
      json::Writer w(true);
      bool encoded = encodeRecord(w, out.value);
      return finishOutput(encoded, w.take());
    });
  };
  return t;
}

}  // namespace stridemark
