// The cancellation context of one tool call.
//
// It is a view of a std::stop_source owned by whoever started the call: the
// tool server cancels it when the host sends a cancellation notice or closes
// the input. A default-constructed Context never ends (the command-line modes
// and message boxes use it). Every operation that waits (HTTP exchanges,
// dialogs, the gate's commit) takes one.
#pragma once

#include <stop_token>

#include "core/error.h"

namespace stridemark {

class Context {
 public:
  Context() = default;  // never cancelled
  explicit Context(std::stop_token token) : token_(std::move(token)) {}

  bool cancelled() const { return token_.stop_requested(); }

  // errContextCanceled once cancelled, otherwise no error.
  Error err() const { return cancelled() ? errContextCanceled : Error(); }

  // For std::stop_callback: runs a callback when the context is cancelled.
  const std::stop_token& token() const { return token_; }

 private:
  std::stop_token token_;
};

}  // namespace stridemark
