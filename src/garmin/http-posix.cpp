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

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/library-posix.h"
#include "garmin/http.h"

namespace stridemark {

namespace {

// The libcurl functions the client uses, resolved from one libcurl build.
struct Curl : RuntimeLibrary {
  Function<decltype(curl_global_init)> globalInit{*this, "curl_global_init"};
  Function<decltype(curl_easy_init)> easyInit{*this, "curl_easy_init"};
  Function<decltype(curl_easy_cleanup)> easyCleanup{*this, "curl_easy_cleanup"};
  Function<decltype(curl_easy_reset)> easyReset{*this, "curl_easy_reset"};
  Function<decltype(curl_easy_setopt)> easySetopt{*this, "curl_easy_setopt"};
  Function<decltype(curl_easy_getinfo)> easyGetinfo{*this, "curl_easy_getinfo"};
  Function<decltype(curl_multi_init)> multiInit{*this, "curl_multi_init"};
  Function<decltype(curl_multi_cleanup)> multiCleanup{*this, "curl_multi_cleanup"};
  Function<decltype(curl_multi_add_handle)> multiAddHandle{*this, "curl_multi_add_handle"};
  Function<decltype(curl_multi_remove_handle)> multiRemoveHandle{*this, "curl_multi_remove_handle"};
  Function<decltype(curl_multi_perform)> multiPerform{*this, "curl_multi_perform"};
  Function<decltype(curl_multi_poll)> multiPoll{*this, "curl_multi_poll"};
  Function<decltype(curl_multi_wakeup)> multiWakeup{*this, "curl_multi_wakeup"};
  Function<decltype(curl_multi_info_read)> multiInfoRead{*this, "curl_multi_info_read"};
  Function<decltype(curl_slist_append)> slistAppend{*this, "curl_slist_append"};
  Function<decltype(curl_slist_free_all)> slistFreeAll{*this, "curl_slist_free_all"};
  Function<decltype(curl_url)> url{*this, "curl_url"};
  Function<decltype(curl_url_set)> urlSet{*this, "curl_url_set"};
  Function<decltype(curl_url_cleanup)> urlCleanup{*this, "curl_url_cleanup"};
  Function<decltype(curl_url_get)> urlGet{*this, "curl_url_get"};
  Function<decltype(curl_free)> free{*this, "curl_free"};
};

// One library's functions, initialised; nullptr when it cannot be opened, a
// function is missing or the library refuses to start. The library stays
// loaded either way.
const Curl* openCurl(const std::string& name) {
  auto c = std::make_unique<Curl>();
  if (!c->open(name) || c->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return c.release();
}

// Releases what libcurl made with the function of the build that made it.
template <auto release>
struct CurlRelease {
  const Curl* curl;
  template <class T>
  void operator()(T* p) const {
    (curl->*release)(p);
  }
};
template <class T, auto release>
using CurlOwned = std::unique_ptr<T, CurlRelease<release>>;
using EasyHandle = CurlOwned<CURL, &Curl::easyCleanup>;
using MultiHandle = CurlOwned<CURLM, &Curl::multiCleanup>;
using HeaderList = CurlOwned<curl_slist, &Curl::slistFreeAll>;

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
  x->curl->easyGetinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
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

  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Checks the request, runs it in a slot and reports what came back.
  HttpResult run(const Context& ctx, const HttpRequest& req);

 private:
  static constexpr size_t kIdleSlots = 4;

  // The multi handle goes first when a slot is closed.
  struct Slot {
    EasyHandle easy;
    MultiHandle multi;
  };

  // Resets e and sets every option of one exchange; headers and x must
  // outlive the transfer.
  void prepare(const Curl* c, CURL* e, const HttpRequest& req, curl_slist* headers,
               Exchange& x) const;

  // An idle slot, or a new one; false when libcurl cannot make one.
  bool acquire(const Curl* c, Slot& s);
  // Keeps the slot for the next exchange, or closes it when enough wait.
  void release(Slot s);

  const std::vector<std::string> libraries_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::vector<Slot> idle_;  // newest last
};

bool CurlClient::acquire(const Curl* c, Slot& s) {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      s = std::move(idle_.back());
      idle_.pop_back();
      return true;
    }
  }
  s.multi = MultiHandle(c->multiInit(), {c});
  s.easy = EasyHandle(c->easyInit(), {c});
  return s.multi != nullptr && s.easy != nullptr;
}

void CurlClient::release(Slot s) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kIdleSlots) {
      idle_.push_back(std::move(s));
      return;
    }
  }
  // Closed here, outside the lock.
}

bool validUrl(const Curl* c, const std::string& url) {
  if (!isPlainUrl(url)) return false;
  CurlOwned<CURLU, &Curl::urlCleanup> u(c->url(), {c});
  if (u == nullptr) return false;
  if (c->urlSet(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  CurlOwned<char, &Curl::free> scheme(nullptr, {c});
  if (c->urlGet(u.get(), CURLUPART_SCHEME, out(scheme), 0) != CURLUE_OK) return false;
  // libcurl lowercases the scheme.
  return std::string_view(scheme.get()) == "http" || std::string_view(scheme.get()) == "https";
}

// Appends a line to the list; false when libcurl cannot, the list as it was.
bool append(const Curl* c, HeaderList& list, const std::string& line) {
  curl_slist* next = c->slistAppend(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();  // the same list, or a new one when it was empty
  list.reset(next);
  return true;
}

// The Authorization and Accept headers ("Name;" for an empty value, since
// "Name:" would remove the header instead), and for a POST the removal of
// the form type libcurl would give its empty body. Null when libcurl cannot
// make the list.
HeaderList requestHeaders(const Curl* c, const HttpRequest& req) {
  HeaderList headers(nullptr, {c});
  auto header = [](const char* name, const std::string& value) {
    return name + (value.empty() ? std::string(";") : ": " + value);
  };
  bool ok = append(c, headers, header("Authorization", req.authorization)) &&
            append(c, headers, header("Accept", req.accept)) &&
            (req.method != "POST" || append(c, headers, "Content-Type:"));
  if (!ok) headers.reset();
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
  if (c->multiAddHandle(multi, e) != CURLM_OK) return t;
  std::atomic<bool> stop{false};
  {
    // A wakeup that lands between perform and poll is not lost: it leaves
    // the multi handle's wakeup pipe readable, so the next poll returns.
    std::stop_callback onCancel(ctx.token(), [&] {
      stop.store(true);
      c->multiWakeup(multi);
    });
    int running = 1;
    while (!stop.load()) {
      if (c->multiPerform(multi, &running) != CURLM_OK || running == 0) break;
      if (c->multiPoll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
  }
  int queued = 0;
  while (CURLMsg* m = c->multiInfoRead(multi, &queued)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
      t.finished = true;
      t.code = m->data.result;
    }
  }
  c->multiRemoveHandle(multi, e);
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
  c->easyReset(e);
  c->easySetopt(e, CURLOPT_URL, req.url.c_str());
  c->easySetopt(e, CURLOPT_NOSIGNAL, 1L);
  c->easySetopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  c->easySetopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  c->easySetopt(e, CURLOPT_ACCEPT_ENCODING, "");
  c->easySetopt(e, CURLOPT_USERAGENT, kUserAgent.data());
  c->easySetopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c->easySetopt(e, CURLOPT_HTTPHEADER, headers);
  c->easySetopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  c->easySetopt(e, CURLOPT_HEADERDATA, &x);
  c->easySetopt(e, CURLOPT_WRITEFUNCTION, onBody);
  c->easySetopt(e, CURLOPT_WRITEDATA, &x);
  if (req.method == "POST") {
    c->easySetopt(e, CURLOPT_POST, 1L);
    c->easySetopt(e, CURLOPT_POSTFIELDS, "");
    c->easySetopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    c->easySetopt(e, CURLOPT_HTTPGET, 1L);
  }

  // libcurl looks names up on a thread of its own, and removing a handle
  // waits for a lookup in progress, which cannot be stopped: a cancel or the
  // time limit would end only when the lookup does, seconds later. This lets
  // the lookup finish alone. libcurl before 7.87 refuses the option; there
  // such a lookup is still waited for.
  c->easySetopt(e, CURLOPT_QUICK_EXIT, 1L);
}

HttpResult CurlClient::run(const Context& ctx, const HttpRequest& req) {
  HttpResult r;
  // The API is asked with these two only (see HttpRequest).
  if (req.method != "GET" && req.method != "POST") {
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

  HeaderList headers = requestHeaders(c, req);
  Slot slot;
  if (headers == nullptr || !acquire(c, slot)) return r;

  Exchange x{c, slot.easy.get(), bodyCap(req.maxBytes)};
  prepare(c, slot.easy.get(), req, headers.get(), x);
  Transfer t = drive(c, slot.multi.get(), slot.easy.get(), ctx);
  c->easySetopt(slot.easy.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  release(std::move(slot));
  return outcome(x, t, req.maxBytes);
}

}  // namespace

HttpClient newCurlClient(std::vector<std::string> libraries, std::chrono::milliseconds limit) {
  auto client = std::make_shared<CurlClient>(std::move(libraries), limit);
  return [client](const Context& ctx, const HttpRequest& req) { return client->run(ctx, req); };
}

HttpClient newHttpClientWithLimit(std::chrono::milliseconds limit) {
  return newCurlClient({"libcurl.so.4", "libcurl-gnutls.so.4"}, limit);
}

}  // namespace stridemark
