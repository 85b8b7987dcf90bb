// A substitute for the platform HTTP client: it records every request and
// answers from a script, in order, or from a function when one is set. When
// neither has an answer left it reports that no response came, so a test that
// expected fewer requests fails on the extra one.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "garmin/http.h"

namespace stridemark::fake {

// A response head with this status; a 200 also carries a complete body.
inline HttpResult answer(int status, std::string body = "") {
  HttpResult r;
  r.stage = HttpResult::Stage::Responded;
  r.status = status;
  if (status == 200) {
    r.bodyComplete = true;
    r.body = std::move(body);
  }
  return r;
}

inline HttpResult stage(HttpResult::Stage s) {
  HttpResult r;
  r.stage = s;
  return r;
}

class FakeHttp {
 public:
  struct Call {
    HttpRequest req;
    bool cancelled = false;  // the context's state when the call arrived
  };
  using Responder = std::function<HttpResult(const HttpRequest&)>;

  HttpClient client() const {
    std::shared_ptr<State> s = state_;
    return [s](const Context& ctx, const HttpRequest& req) {
      s->calls.push_back({req, ctx.cancelled()});
      if (s->respond) return s->respond(req);
      if (s->script.empty()) return stage(HttpResult::Stage::NoResponse);
      HttpResult r = std::move(s->script.front());
      s->script.pop_front();
      return r;
    };
  }

  void push(HttpResult r) { state_->script.push_back(std::move(r)); }
  void respond(Responder f) { state_->respond = std::move(f); }

  const std::vector<Call>& calls() const { return state_->calls; }
  const HttpRequest& last() const { return state_->calls.back().req; }

 private:
  struct State {
    std::vector<Call> calls;
    std::deque<HttpResult> script;
    Responder respond;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The value of one key in the query of a URL, or "" when it is missing.
inline std::string queryValue(std::string_view url, std::string_view key) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key && eq != std::string_view::npos)
      return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return "";
}

}  // namespace stridemark::fake
