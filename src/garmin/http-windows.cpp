// The HTTP client on Windows: WinHTTP in asynchronous mode.
//
// One session handle carries the connection pool for every request. Each
// exchange runs on the calling thread: it starts one WinHTTP operation at a
// time and waits for its completion, for cancellation or for the end of the
// time limit, whichever comes first. Only the calling thread closes its
// request handle, so no handle is ever used after it was closed elsewhere.
//
// Cancellation is polled in short slices rather than signalled through a
// std::stop_callback: with mingw-w64's libstdc++ (GCC 12), destroying a
// stop_callback while request_stop() is still running it on another thread
// can block forever.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/handle-windows.h"
#include "core/test_hooks.h"
#include "garmin/http.h"

namespace stridemark {

namespace {

using Clock = std::chrono::steady_clock;

// A WinHTTP handle (session, connection or request), closed by its owner.
struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

// What one exchange shares with WinHTTP's callback threads. WinHTTP may still
// complete an operation into buf, and call back, until it reports the
// request handle closing, even after the handle was closed: from attach on,
// the exchange holds a share of itself for WinHTTP, which the callback gives
// up at that report, the last one for the handle.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange() : done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Has WinHTTP report request's operations here. False when it cannot;
  // then nothing will call back.
  bool attach(HINTERNET request) {
    if (!done_) return false;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return false;
    }
    forWinHttp_ = shared_from_this();
    if (WinHttpSetStatusCallback(request, onStatus, kCallbackFlags, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      forWinHttp_.reset();
      return false;
    }
    return true;
  }

  // From the callback: the request handle is going, and nothing calls back
  // after this. May end the exchange's life, so it is the callback's last use.
  void detach() { std::shared_ptr<Exchange> last = std::move(forWinHttp_); }

  // From the callback: the operation in progress has finished.
  void complete(DWORD status, DWORD bytes) {
    {
      std::lock_guard lock(mu_);
      status_ = status;
      bytes_ = bytes;
    }
    SetEvent(done_.get());
  }

  // Waits for the operation in progress. True when it finished with
  // `expected`; false on an error, cancellation or the deadline.
  bool await(const Context& ctx, DWORD expected, Clock::time_point deadline,
             DWORD* bytes = nullptr) {
    constexpr long long kSliceMs = 25;
    for (;;) {
      if (ctx.cancelled()) return false;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      DWORD w = WaitForSingleObject(done_.get(), static_cast<DWORD>(std::min(left, kSliceMs)));
      if (w == WAIT_TIMEOUT) continue;
      if (w != WAIT_OBJECT_0) return false;
      std::lock_guard lock(mu_);
      if (bytes != nullptr) *bytes = bytes_;
      return status_ == expected;
    }
  }

  char* buffer() { return buf_; }
  static constexpr DWORD kBufferSize = 64 * 1024;

 private:
  static constexpr DWORD kCallbackFlags =
      WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
      WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE | WINHTTP_CALLBACK_FLAG_READ_COMPLETE |
      WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_HANDLES;

  Handle done_;  // auto-reset: one completion per operation
  std::shared_ptr<Exchange> forWinHttp_;  // from attach to the handle's closing
  std::mutex mu_;
  DWORD status_ = 0;
  DWORD bytes_ = 0;
  char buf_[kBufferSize];
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x->complete(status, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      x->complete(status, *static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x->complete(status, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x->complete(status, 0);  // an error: the status alone says so
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      x->detach();
      break;
    default:
      break;
  }
}

// Header values travel as ISO-8859-1: each byte becomes the code point of the
// same value, which WinHTTP writes back as that byte.
std::wstring latin1(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (unsigned char c : s) out += static_cast<wchar_t>(c);
  return out;
}

// What a response head says about the length of its body.
struct DeclaredBody {
  bool encoded = false;  // a Content-Encoding other than identity
  bool hasLength = false;
  bool lengthValid = true;  // false: a Content-Length that is not a decimal number
  uint64_t length = 0;
};

DeclaredBody declaredBody(HINTERNET request) {
  DeclaredBody d;
  wchar_t text[64];
  DWORD bytes = sizeof text;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                          text, &bytes, WINHTTP_NO_HEADER_INDEX)) {
    std::wstring_view coding(text, bytes / sizeof(wchar_t));
    d.encoded =
        !coding.empty() && CompareStringOrdinal(coding.data(), static_cast<int>(coding.size()),
                                                L"identity", -1, TRUE) != CSTR_EQUAL;
  } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    d.encoded = true;  // longer than any single coding we could take as none
  }
  bytes = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &bytes, WINHTTP_NO_HEADER_INDEX)) {
    // None (chunked, ended by closing, or removed by WinHTTP when it
    // decompressed), or too long to be a length.
    d.hasLength = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    d.lengthValid = !d.hasLength;
    return d;
  }
  d.hasLength = true;
  size_t digits = bytes / sizeof(wchar_t);
  d.lengthValid = digits > 0;
  for (size_t i = 0; i < digits && d.lengthValid; ++i) {
    if (text[i] < L'0' || text[i] > L'9' || d.length > (UINT64_MAX - 9) / 10) {
      d.lengthValid = false;
    } else {
      d.length = d.length * 10 + static_cast<uint64_t>(text[i] - L'0');
    }
  }
  return d;
}

// Whether a body that ended without an error is whole. WinHTTP ends a body
// quietly when the connection drops before a declared Content-Length is
// reached (Windows for such answers, Wine for chunked ones too), so the
// length is compared whenever the bytes read are the bytes sent: the answer
// names no coding, or nothing decompressed it. When WinHTTP decompresses it
// removes Content-Length and Content-Encoding, and a stream cut short is the
// decoder's error.
bool bodyIsWhole(const DeclaredBody& d, bool decoding, size_t size) {
  if (d.encoded && decoding) return true;
  if (!d.hasLength) return true;
  return d.lengthValid && d.length == size;
}

class WinHttpClient {
 public:
  explicit WinHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  HttpResult run(const Context& ctx, const HttpRequest& req);

 private:
  HINTERNET session();
  // Sends the request and reads the answer; the handles are the caller's.
  void exchange(const Context& ctx, const HttpRequest& req, HINTERNET request, Exchange& x,
                Clock::time_point deadline, HttpResult& r);

  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  Internet session_;
};

HINTERNET WinHttpClient::session() {
  std::lock_guard lock(mu_);
  if (session_) return session_.get();
  const std::wstring agent(kUserAgent.begin(), kUserAgent.end());  // ASCII
  session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session_) {  // before Windows 8.1
    session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }
  if (!session_) return nullptr;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  return session_.get();
}

HttpResult WinHttpClient::run(const Context& ctx, const HttpRequest& req) {
  HttpResult r;
  const Clock::time_point deadline = Clock::now() + limit_;
  std::wstring url;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  // A plain URL is ASCII, so it widens byte for byte; WinHTTP is told not to
  // escape it again.
  if (isPlainUrl(req.url)) url.assign(req.url.begin(), req.url.end());
  if (!isHttpToken(req.method) || !isPlainUrl(req.url) ||
      !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0) {
    r.stage = HttpResult::Stage::Unprepared;
    return r;
  }
  if (!isHeaderValue(req.authorization) || !isHeaderValue(req.accept)) return r;
  if (ctx.cancelled()) return r;

  HINTERNET session = this->session();
  if (session == nullptr) return r;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra = extra.substr(0, extra.find(L'#'));  // a fragment never goes on the wire
  object += extra;
  if (object.empty() || object[0] != L'/') object.insert(0, 1, L'/');

  Internet connect(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connect) return r;
  std::wstring method(req.method.begin(), req.method.end());
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
  // Declared after the connection, so closed before it. The exchange outlives
  // both for as long as WinHTTP holds its share.
  Internet request(WinHttpOpenRequest(connect.get(), method.c_str(), object.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return r;
  auto x = std::make_shared<Exchange>();
  if (x->attach(request.get())) exchange(ctx, req, request.get(), *x, deadline, r);
  return r;
}

void WinHttpClient::exchange(const Context& ctx, const HttpRequest& req, HINTERNET request,
                             Exchange& x, Clock::time_point deadline, HttpResult& r) {
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return;
  }
  // Not before Windows 8.1 (nor in Wine 8 or 10): then nothing compressed is asked
  // for either, and the body arrives as sent.
  DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
  const bool decoding =
      WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress) ||
      assumeDecodingForTests();
  std::wstring headers = L"Authorization: " + latin1(req.authorization) + L"\r\nAccept: " +
                         latin1(req.accept) + L"\r\n";
  if (!WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return;
  }

  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(&x)) ||
      !x.await(ctx, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, deadline)) {
    return;
  }
  if (!WinHttpReceiveResponse(request, nullptr) ||
      !x.await(ctx, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, deadline)) {
    return;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return;
  }
  r.stage = HttpResult::Stage::Responded;
  r.status = static_cast<int>(status);
  // Only a 200 body is read; the caller closes the handle on anything else.
  if (status != 200) return;

  constexpr int64_t kMaxCap = std::numeric_limits<int64_t>::max() - 1;
  const size_t cap =
      req.maxBytes < 0 ? 0 : static_cast<size_t>(std::min(req.maxBytes, kMaxCap) + 1);
  for (;;) {
    size_t room = cap - r.body.size();
    if (room == 0) return;  // one byte past the limit is proof enough; stop reading
    // Ask only for what is buffered: a larger read may wait, inside the call,
    // until it is filled.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, nullptr) ||
        !x.await(ctx, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, deadline, &available)) {
      return;
    }
    if (available == 0) break;
    DWORD want = static_cast<DWORD>(std::min<size_t>({room, available, Exchange::kBufferSize}));
    DWORD got = 0;
    if (!WinHttpReadData(request, x.buffer(), want, nullptr) ||
        !x.await(ctx, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, deadline, &got)) {
      return;
    }
    // A read that completes with nothing is the end of the body. With
    // decompression it can follow a non-zero count of available bytes: the
    // last packet may hold only the compressed stream's trailer.
    if (got == 0) break;
    r.body.append(x.buffer(), got);
  }
  if (!bodyIsWhole(declaredBody(request), decoding, r.body.size())) return;
  r.bodyComplete = static_cast<int64_t>(r.body.size()) <= req.maxBytes;
}

}  // namespace

HttpClient newHttpClientWithLimit(std::chrono::milliseconds limit) {
  auto client = std::make_shared<WinHttpClient>(limit);
  return [client](const Context& ctx, const HttpRequest& req) { return client->run(ctx, req); };
}

}  // namespace stridemark
