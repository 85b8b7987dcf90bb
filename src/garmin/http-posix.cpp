// The HTTP client on Linux: libcurl, loaded with dlopen on first use so that
// a plain start pays neither for the library nor for TLS.
//
// Each exchange runs on the calling thread in a slot of its own: a multi
// handle with one easy handle. Idle slots wait in a small pool, newest on
// top, and a slot's multi handle keeps its connections, so sequential
// requests take the same slot and reuse its connection. libcurl's shared
// connection cache is not used: it is not safe across concurrent threads.
#include "garmin/http-posix.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "garmin/http.h"

namespace stridemark {

namespace {

// The libcurl functions the client uses, resolved from one libcurl build.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// One library's functions, initialised; nullptr when it cannot be opened, a
// function is missing or the library refuses to start. The library stays
// loaded either way.
const Curl* openCurl(const std::string& name) {
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return nullptr;
  auto c = std::make_unique<Curl>();
  bool ok = true;
  auto sym = [&](auto& fn, const char* symbol) {
    void* p = dlsym(h, symbol);
    ok = ok && p != nullptr;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  sym(c->global_init, "curl_global_init");
  sym(c->easy_init, "curl_easy_init");
  sym(c->easy_cleanup, "curl_easy_cleanup");
  sym(c->easy_reset, "curl_easy_reset");
  sym(c->easy_setopt, "curl_easy_setopt");
  sym(c->easy_getinfo, "curl_easy_getinfo");
  sym(c->multi_init, "curl_multi_init");
  sym(c->multi_cleanup, "curl_multi_cleanup");
  sym(c->multi_add_handle, "curl_multi_add_handle");
  sym(c->multi_remove_handle, "curl_multi_remove_handle");
  sym(c->multi_perform, "curl_multi_perform");
  sym(c->multi_poll, "curl_multi_poll");
  sym(c->multi_wakeup, "curl_multi_wakeup");
  sym(c->multi_info_read, "curl_multi_info_read");
  sym(c->slist_append, "curl_slist_append");
  sym(c->slist_free_all, "curl_slist_free_all");
  sym(c->url, "curl_url");
  sym(c->url_set, "curl_url_set");
  sym(c->url_cleanup, "curl_url_cleanup");
  sym(c->url_get, "curl_url_get");
  sym(c->free, "curl_free");
  if (!ok || c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return c.release();
}

// The first of `libraries` that opens, or nullptr. Each list is tried once
// per process and what it gave is kept for good: libcurl is never unloaded.
// Neither the lock nor the table is ever destroyed, so that clients that
// outlive main can still close their slots.
const Curl* loadCurl(const std::vector<std::string>& libraries) {
  static auto* mu = new std::mutex;
  static auto* loaded = new std::map<std::vector<std::string>, const Curl*>;
  std::lock_guard lock(*mu);
  auto [it, fresh] = loaded->try_emplace(libraries, nullptr);
  if (fresh) {
    for (const std::string& name : libraries) {
      if ((it->second = openCurl(name)) != nullptr) break;
    }
  }
  return it->second;
}

// What one exchange learns from libcurl's callbacks.
struct Exchange {
  const Curl* curl;
  CURL* easy;
  size_t cap;  // maxBytes + 1: reading stops once this many body bytes arrived
  bool headDone = false;
  long status = 0;
  bool overflow = false;
  std::string body{};
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  // After the head only trailers can follow; they do not matter.
  if (x->headDone) return len;
  bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
  if (!blank) return len;
  long code = 0;
  x->curl->easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
  // An interim answer (100 Continue, 103 Early Hints): the real head follows.
  if (code >= 100 && code < 200) return len;
  x->headDone = true;
  x->status = code;
  // Only a 200 body is read: anything else ends the exchange here.
  return code == 200 ? len : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  size_t take = std::min(len, x->cap - x->body.size());
  x->body.append(data, take);
  if (x->body.size() >= x->cap) {
    x->overflow = true;
    return 0;  // one byte past the limit is proof enough; stop reading
  }
  return len;
}

class CurlClient {
 public:
  CurlClient(std::vector<std::string> libraries, std::chrono::milliseconds limit)
      : libraries_(std::move(libraries)), limit_(limit) {}

  ~CurlClient() {
    // Idle slots exist only once the library has been loaded.
    for (const Slot& s : idle_) close(loadCurl(libraries_), s);
  }

  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Checks the request, runs it in a slot and reports what came back.
  HttpResult run(const Context& ctx, const HttpRequest& req);

 private:
  static constexpr size_t kIdleSlots = 4;

  struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };

  // Resets e and sets every option of one exchange; headers and x must
  // outlive the transfer.
  void prepare(const Curl* c, CURL* e, const HttpRequest& req, curl_slist* headers,
               Exchange& x) const;

  bool acquire(const Curl* c, Slot& s);
  void release(const Curl* c, const Slot& s);
  static void close(const Curl* c, const Slot& s) {
    c->multi_cleanup(s.multi);
    c->easy_cleanup(s.easy);
  }

  const std::vector<std::string> libraries_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::vector<Slot> idle_;  // newest last
};

bool CurlClient::acquire(const Curl* c, Slot& s) {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      s = idle_.back();
      idle_.pop_back();
      return true;
    }
  }
  s.multi = c->multi_init();
  s.easy = c->easy_init();
  if (s.multi != nullptr && s.easy != nullptr) return true;
  if (s.multi != nullptr) c->multi_cleanup(s.multi);
  if (s.easy != nullptr) c->easy_cleanup(s.easy);
  return false;
}

void CurlClient::release(const Curl* c, const Slot& s) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kIdleSlots) {
      idle_.push_back(s);
      return;
    }
  }
  close(c, s);
}

bool validUrl(const Curl* c, const std::string& url) {
  if (!isPlainUrl(url)) return false;
  CURLU* u = c->url();
  if (u == nullptr) return false;
  bool ok = c->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  ok = ok && c->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  // libcurl lowercases the scheme.
  ok = ok && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  if (scheme != nullptr) c->free(scheme);
  c->url_cleanup(u);
  return ok;
}

// Appends "Name: value"; an empty value needs libcurl's "Name;" form, since
// "Name:" would remove the header instead.
curl_slist* addHeader(const Curl* c, curl_slist* list, const char* name, const std::string& value,
                      bool& ok) {
  std::string line = name;
  line += value.empty() ? ";" : ": " + value;
  curl_slist* next = c->slist_append(list, line.c_str());
  if (next == nullptr) {
    ok = false;
    return list;
  }
  return next;
}

// The Authorization and Accept headers, and for a POST the removal of the
// form type libcurl would give its empty body. On failure ok is false and
// the list holds whatever was added (nullptr or more) for the caller to free.
curl_slist* requestHeaders(const Curl* c, const HttpRequest& req, bool& ok) {
  curl_slist* headers = addHeader(c, nullptr, "Authorization", req.authorization, ok);
  headers = addHeader(c, headers, "Accept", req.accept, ok);
  // libcurl would label the empty POST as a form; "Name:" removes a header.
  if (req.method == "POST") {
    curl_slist* next = c->slist_append(headers, "Content-Type:");
    ok = ok && next != nullptr;
    if (next != nullptr) headers = next;
  }
  return headers;
}

// How many body bytes to read at most: one past maxBytes, so that a longer
// body is seen to be too long; nothing when maxBytes is negative.
size_t bodyCap(int64_t maxBytes) {
  constexpr int64_t kMaxCap = std::numeric_limits<int64_t>::max() - 1;
  return maxBytes < 0 ? 0 : static_cast<size_t>(std::min(maxBytes, kMaxCap) + 1);
}

// How a transfer ended: finished is false when it was cut short (cancelled,
// or the multi handle failed) and libcurl reported no result for it.
struct Transfer {
  bool finished = false;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
};

// Runs the prepared easy handle e on multi until it ends (done, failed or
// timed out by its own limit) or ctx is cancelled. e leaves multi again
// either way; removing an unfinished transfer closes its connection.
Transfer drive(const Curl* c, CURLM* multi, CURL* e, const Context& ctx) {
  Transfer t;
  if (c->multi_add_handle(multi, e) != CURLM_OK) return t;
  std::atomic<bool> stop{false};
  {
    // A wakeup that lands between perform and poll is not lost: it leaves
    // the multi handle's wakeup pipe readable, so the next poll returns.
    std::stop_callback onCancel(ctx.token(), [&] {
      stop.store(true);
      c->multi_wakeup(multi);
    });
    int running = 1;
    while (!stop.load()) {
      if (c->multi_perform(multi, &running) != CURLM_OK || running == 0) break;
      if (c->multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
  }
  int queued = 0;
  while (CURLMsg* m = c->multi_info_read(multi, &queued)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
      t.finished = true;
      t.code = m->data.result;
    }
  }
  c->multi_remove_handle(multi, e);
  return t;
}

// The result of an exchange from what the callbacks saw and how the
// transfer ended. A 200 body counts as complete only when the transfer
// finished cleanly within maxBytes.
HttpResult outcome(Exchange& x, const Transfer& t, int64_t maxBytes) {
  HttpResult r;
  if (!x.headDone) return r;
  r.stage = HttpResult::Stage::Responded;
  r.status = static_cast<int>(x.status);
  if (r.status == 200) {
    r.bodyComplete = t.finished && t.code == CURLE_OK && !x.overflow &&
                     static_cast<int64_t>(x.body.size()) <= maxBytes;
    r.body = std::move(x.body);
  }
  return r;
}

void CurlClient::prepare(const Curl* c, CURL* e, const HttpRequest& req, curl_slist* headers,
                         Exchange& x) const {
  c->easy_reset(e);
  c->easy_setopt(e, CURLOPT_URL, req.url.c_str());
  c->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  c->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  c->easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  c->easy_setopt(e, CURLOPT_USERAGENT, kUserAgent.data());
  c->easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c->easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  c->easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  c->easy_setopt(e, CURLOPT_HEADERDATA, &x);
  c->easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  c->easy_setopt(e, CURLOPT_WRITEDATA, &x);
  if (req.method == "GET") {
    c->easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    c->easy_setopt(e, CURLOPT_POST, 1L);
    c->easy_setopt(e, CURLOPT_POSTFIELDS, "");
    c->easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (req.method == "HEAD") {
    c->easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    c->easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // libcurl looks names up on a thread of its own, and removing a handle
  // waits for a lookup in progress, which cannot be stopped: a cancel or the
  // time limit would end only when the lookup does, seconds later. This lets
  // the lookup finish alone. libcurl before 7.87 refuses the option; there
  // such a lookup is still waited for.
  c->easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
}

HttpResult CurlClient::run(const Context& ctx, const HttpRequest& req) {
  HttpResult r;
  if (!isHttpToken(req.method)) {
    r.stage = HttpResult::Stage::Unprepared;
    return r;
  }
  const Curl* c = loadCurl(libraries_);
  if (c == nullptr) return r;
  if (!validUrl(c, req.url)) {
    r.stage = HttpResult::Stage::Unprepared;
    return r;
  }
  if (!isHeaderValue(req.authorization) || !isHeaderValue(req.accept)) return r;
  if (ctx.cancelled()) return r;

  bool ok = true;
  curl_slist* headers = requestHeaders(c, req, ok);
  Slot slot;
  if (!ok || !acquire(c, slot)) {
    c->slist_free_all(headers);
    return r;
  }

  Exchange x{c, slot.easy, bodyCap(req.maxBytes)};
  prepare(c, slot.easy, req, headers, x);
  Transfer t = drive(c, slot.multi, slot.easy, ctx);
  c->easy_setopt(slot.easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  c->slist_free_all(headers);
  release(c, slot);
  return outcome(x, t, req.maxBytes);
}

}  // namespace

std::vector<std::string> curlLibraries() { return {"libcurl.so.4", "libcurl-gnutls.so.4"}; }

HttpClient newCurlClient(std::vector<std::string> libraries, std::chrono::milliseconds limit) {
  auto client = std::make_shared<CurlClient>(std::move(libraries), limit);
  return [client](const Context& ctx, const HttpRequest& req) { return client->run(ctx, req); };
}

HttpClient newHttpClientWithLimit(std::chrono::milliseconds limit) {
  return newCurlClient(curlLibraries(), limit);
}

}  // namespace stridemark
