/*
 * Talks to the fake server's control interface. Each call builds a GET to a /_fake/ path under
 * url_, with parameters escaped into a query by Query. control sends that request through the
 * helper's own client and keeps only a complete 200 body. Calls that read data parse the body as
 * JSON into plain structs; fields that are missing or of the wrong type read as 0, false or "".
 */
#include "support/fake_garmin.h"

#include <cctype>
#include <cstdlib>

#include "core/text.h"
#include "json/value.h"

namespace stridemark {

namespace {

std::string base64(std::string_view in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes one 24-bit value, which is split into four 6-bit
  // alphabet indices.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bytes are padded. One byte gives two characters and "==", two give three characters
  // and "=". For example, "ab" yields 0x616200, which encodes as "YWI=".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

class Query {
 public:
  void add(std::string_view key, std::string_view value) {
    // The first parameter opens with '?' and later ones with '&', so text() can be appended
    // straight to a path.
    text_ += text_.empty() ? '?' : '&';
    text_ += key;
    text_ += '=';
    text_ += fakeQueryEscape(value);
  }
  void add(std::string_view key, int64_t value) { add(key, std::to_string(value)); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

int64_t number(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  // The JSON number's text is read with strtoll, so a fractional value such as 12.5 becomes 12,
  // and anything absent or not a number becomes 0.
  return m != nullptr && m->isNumber() ? std::strtoll(std::string(m->text()).c_str(), nullptr, 10)
                                       : 0;
}

bool flag(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  return m != nullptr && m->isBool() && m->asBool();
}

std::string text(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  return m != nullptr && m->isString() ? std::string(m->text()) : std::string();
}

// Compares without regard to ASCII case. The cast to unsigned char keeps tolower's argument in its
// defined range for bytes above 127.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string fakeQueryEscape(std::string_view s) {
  std::string out;
  appendPercentEncoded(out, s, isUnreserved);
  return out;
}

std::vector<std::string> FakeRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  // Keeps every match in arrival order, so repeated headers all appear.
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) out.push_back(v);
  }
  return out;
}

FakeGarmin::FakeGarmin(std::string url, std::string tlsUrl)
    : url_(std::move(url)), tlsUrl_(std::move(tlsUrl)), http_(newHttpClient()) {}

std::optional<FakeGarmin> FakeGarmin::fromEnv() {
  const char* url = std::getenv("STRIDEMARK_FAKE_GARMIN_URL");
  // An empty URL counts as unset, just like a missing variable.
  if (url == nullptr || *url == '\0') return std::nullopt;
  const char* tls = std::getenv("STRIDEMARK_FAKE_GARMIN_TLS_URL");
  return FakeGarmin(url, tls != nullptr ? tls : "");
}

std::optional<std::string> FakeGarmin::control(std::string_view pathAndQuery) {
  HttpRequest req;
  req.method = "GET";
  req.url = url_ + std::string(pathAndQuery);
  req.accept = "application/json";
  // The 64-bit shift gives a cap of 67108864 bytes per control answer.
  req.maxBytes = int64_t{64} << 20;
  HttpResult r = http_(Context(), req);
  // Any failure to respond, a non-200 status, or a body cut short yields nullopt, so callers only
  // ever see complete bodies.
  if (r.stage != HttpResult::Stage::Responded || r.status != 200 || !r.bodyComplete) {
    return std::nullopt;
  }
  return std::move(r.body);
}

bool FakeGarmin::reset() { return control("/_fake/reset").has_value(); }

bool FakeGarmin::enqueue(const FakeAnswer& a) {
  Query q;
  q.add("status", a.status);
  // Only one body form is sent. bodyLength wins, then activities. Otherwise the literal body is
  // sent base64-encoded as body64, so binary bytes survive the query, and even an empty body is
  // sent this way.
  if (a.bodyLength >= 0) {
    q.add("bodyLength", a.bodyLength);
  } else if (a.activities >= 0) {
    q.add("activities", a.activities);
  } else {
    q.add("body64", base64(a.body));
  }
  if (!a.path.empty()) q.add("path", a.path);
  if (a.repeat != 1) q.add("repeat", a.repeat);
  if (!a.location.empty()) q.add("location", a.location);
  if (!a.setCookie.empty()) q.add("setCookie", a.setCookie);
  if (!a.encoding.empty()) q.add("encoding", a.encoding);
  if (!a.rawEncoding.empty()) q.add("rawEncoding", a.rawEncoding);
  if (a.chunked) q.add("chunked", "1");
  if (a.headDelayMs > 0) q.add("headDelay", a.headDelayMs);
  if (a.chunkBytes > 0) q.add("chunk", a.chunkBytes);
  if (a.chunkDelayMs > 0) q.add("chunkDelay", a.chunkDelayMs);
  // dropAfter is only meaningful together with drop, so it is sent only then.
  if (!a.drop.empty()) {
    q.add("drop", a.drop);
    q.add("dropAfter", a.dropAfter);
  }
  if (a.endless) q.add("endless", "1");
  return control("/_fake/enqueue" + q.text()).has_value();
}

bool FakeGarmin::setAccount(const FakeAccount& a) {
  Query q;
  // Unlike enqueue, every account field is always sent.
  q.add("activities", a.activities);
  q.add("key", a.key);
  q.add("token", a.token);
  q.add("lastDate", a.lastDate);
  q.add("perDay", a.perDay);
  return control("/_fake/account" + q.text()).has_value();
}

std::optional<std::vector<FakeRequest>> FakeGarmin::requests() {
  auto body = control("/_fake/requests");
  json::Value doc;
  // An unreachable fake, invalid JSON or a top-level value that is not an array all give nullopt.
  if (!body || !json::parse(*body, doc) || !doc.isArray()) return std::nullopt;
  std::vector<FakeRequest> out;
  for (const json::Value& item : doc.items()) {
    FakeRequest r;
    r.method = text(item, "method");
    r.path = text(item, "path");
    r.conn = number(item, "conn");
    r.answered = flag(item, "answered");
    r.aborted = flag(item, "aborted");
    r.bodySent = number(item, "bodySent");
    if (const json::Value* hs = item.find("headers"); hs != nullptr && hs->isArray()) {
      for (const json::Value& h : hs->items()) {
        // Each header is expected as a two-element [name, value] array; entries of any other shape
        // are skipped.
        if (h.isArray() && h.items().size() == 2) {
          r.headers.emplace_back(h.items()[0].text(), h.items()[1].text());
        }
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<FakeStats> FakeGarmin::stats() {
  auto body = control("/_fake/stats");
  json::Value doc;
  // Stats must be a JSON object; counters missing from it read as 0.
  if (!body || !json::parse(*body, doc) || !doc.isObject()) return std::nullopt;
  FakeStats s;
  s.connections = number(doc, "connections");
  s.garminConnections = number(doc, "garminConnections");
  s.requests = number(doc, "requests");
  s.open = number(doc, "open");
  s.inFlight = number(doc, "inFlight");
  s.maxInFlight = number(doc, "maxInFlight");
  s.headsSent = number(doc, "headsSent");
  return s;
}

}  // namespace stridemark
