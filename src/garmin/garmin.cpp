#include "garmin/garmin.h"

#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace stridemark {

const Error errCredentialRejected = Error::make(
    "Garmin rejected the credential. Use connect_garmin to save a current Personal API key.");
const Error errAccessDenied = Error::make(
    "Garmin denied access (HTTP 403). Check this account's Personal API permissions in Garmin "
    "Connect.");

namespace {

constexpr std::string_view kTokenPath =
    "/personalapitoken-service/personal-api/personal-api-key/token";
constexpr std::string_view kSearchPath = "/activitylist-service/activities/search/activities?";
constexpr int64_t kTokenMaxBytes = 32768;
constexpr int64_t kPageMaxBytes = 8388608;

// Far deeper than any real answer; skipping is iterative, so this bounds
// memory, not the stack.
constexpr int kMaxDepth = 10000;

Error fail(std::string_view text) { return Error::make(text); }

}  // namespace

Result<std::string> garminAPI::request(const Context& ctx, std::string_view method,
                                       std::string_view path, std::string_view authorization,
                                       std::string_view accept, int64_t maxBytes) const {
  if (!http || !isHttpToken(method)) return fail("Could not prepare the Garmin request.");
  HttpRequest req;
  req.method = std::string(method);
  req.url = garminBaseUrl() + std::string(path);
  req.authorization = std::string(authorization);
  req.accept = std::string(accept);
  req.maxBytes = maxBytes;

  HttpResult res = http(ctx, req);
  switch (res.stage) {
    case HttpResult::Stage::Unprepared:
      return fail("Could not prepare the Garmin request.");
    case HttpResult::Stage::NoResponse:
      return fail("Could not reach Garmin. Check your connection and try again.");
    case HttpResult::Stage::Responded:
      break;
  }
  switch (res.status) {
    case 200:
      // A client may deliver up to maxBytes+1 bytes and still call the body
      // complete; anything past maxBytes is refused either way.
      if (!res.bodyComplete || static_cast<int64_t>(res.body.size()) > maxBytes)
        return fail("Could not read the full Garmin response.");
      return std::move(res.body);
    case 204:
      if (method == "GET") return std::string("[]");
      return fail("Garmin did not return an access token.");
    case 401:
      return errCredentialRejected;
    case 403:
      return errAccessDenied;
    case 429:
      return fail("Garmin's request limit was reached. Try again later.");
    default:
      return fail("Garmin returned HTTP " + std::to_string(res.status) + ".");
  }
}

Result<std::string> garminAPI::token(const Context& ctx, std::string_view key) const {
  Result<std::string> body =
      request(ctx, "POST", kTokenPath, "ApiKey " + std::string(key), "*/*", kTokenMaxBytes);
  if (body.err) return body.err;
  std::string tok;
  if (!checkToken(body.value, tok)) return fail("Garmin returned an unexpected token response.");
  return tok;
}

Result<std::vector<record>> garminAPI::page(const Context& ctx, std::string_view accessToken,
                                            int64_t start, int64_t limit,
                                            std::string_view startDate, std::string_view endDate,
                                            std::string_view sport) const {
  std::string path(kSearchPath);
  path += searchQuery(start, limit, startDate, endDate, sport);
  Result<std::string> body = request(ctx, "GET", path, "Bearer " + std::string(accessToken),
                                     "application/json", kPageMaxBytes);
  if (body.err) return body.err;
  std::vector<record> records;
  if (!decodeActivities(body.value, records) || static_cast<int64_t>(records.size()) > limit)
    return fail("Garmin returned an unexpected activity list.");
  return records;
}

garminAPI newAPI() { return garminAPI{newHttpClient()}; }

namespace {

// Length of the Unicode white-space character at the start of s, or 0.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = json::validUtf8Length(s, 0);
  if (n == 0) return 0;
  switch (json::decodeUtf8(s, 0, n)) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return n;
    default:
      return 0;
  }
}

// Length of the Unicode white-space character at the end of s, or 0. Every
// such character's encoding begins with a lead byte, so a match on the last
// one to three bytes cannot be the tail of some other character.
size_t trailingSpace(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (json::validUtf8Length(tail, 0) == n) return leadingSpace(tail);
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

bool checkToken(std::string_view body, std::string& token) {
  std::string_view t = trimSpace(body);
  if (t.find_first_of(" \t\r\n<>\"") != std::string_view::npos) return false;
  size_t first = t.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = t.find('.', first + 1);
  if (second == std::string_view::npos || t.find('.', second + 1) != std::string_view::npos)
    return false;
  if (first == 0 || second == first + 1 || second + 1 == t.size()) return false;
  token = std::string(t);
  return true;
}

namespace {

void appendEscaped(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string searchQuery(int64_t start, int64_t limit, std::string_view startDate,
                        std::string_view endDate, std::string_view sport) {
  // The keys in ascending byte order; activityType only with a sport.
  std::string q;
  auto pair = [&](std::string_view key, std::string_view value) {
    if (!q.empty()) q.push_back('&');
    appendEscaped(q, key);
    q.push_back('=');
    appendEscaped(q, value);
  };
  if (!sport.empty()) pair("activityType", sport);
  pair("endDate", endDate);
  pair("excludeChildren", sport.empty() ? "true" : "false");
  pair("limit", std::to_string(limit));
  pair("start", std::to_string(start));
  pair("startDate", startDate);
  return q;
}

namespace {

// A member name folded for matching, under Unicode simple case folding:
// ASCII letters to lower case, U+017F LONG S to 's' and U+212A KELVIN SIGN to
// 'k'. No other character folds onto ASCII and every key is ASCII, so a name
// with any other non-ASCII character matches nothing; nor does one longer
// than the longest key. Such names fold to the empty text.
class FoldedName {
 public:
  explicit FoldedName(std::string_view name) {
    if (!fold(name)) n_ = 0;
  }
  bool operator==(std::string_view key) const { return std::string_view(buf_, n_) == key; }

 private:
  bool fold(std::string_view name) {
    // Most of Garmin's members are none of ours: turn them away cheaply. The
    // longest name that can match is "\u017FtartTimeLocal", 15 bytes, and
    // every key begins with a, d, s or t (or the long s, lead byte C5).
    if (name.empty() || name.size() > 15) return false;
    if (std::string_view("adstADST\xC5").find(name[0]) == std::string_view::npos) return false;
    for (size_t i = 0; i < name.size(); ++n_) {
      unsigned char c = name[i];
      if (c < 0x80) {
        buf_[n_] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        i += 1;
      } else if (name.substr(i, 2) == "\xC5\xBF") {
        buf_[n_] = 's';
        i += 2;
      } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
        buf_[n_] = 'k';
        i += 3;
      } else {
        return false;
      }
    }
    return true;
  }

  char buf_[15];  // longer names were turned away
  size_t n_ = 0;
};

// The whole of s is a JSON number (no white space around it).
bool isNumberText(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && s[i] == '-') ++i;
  if (i < n && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

class ActivityDecoder {
 public:
  explicit ActivityDecoder(std::string_view body) : r_(body, kMaxDepth) {}

  bool decode(std::vector<record>& out) {
    if (r_.peek() == json::Kind::Null) return false;  // no list at all
    if (!r_.beginArray()) return false;
    while (r_.nextElement()) {
      record& rec = out.emplace_back();
      if (!element(rec)) return false;
    }
    return !r_.failed() && r_.atEnd();
  }

 private:
  // A null, or an object whose members go to `member` one by one (it reads
  // each value). False for any other value or when a member fails.
  template <typename MemberFn>
  bool nullOrObject(MemberFn member) {
    switch (r_.peek()) {
      case json::Kind::Null:
        return r_.readNull();
      case json::Kind::Object:
        break;
      default:
        return false;
    }
    r_.beginObject();
    while (r_.nextMember(name_, nameScratch_)) {
      if (!member()) return false;
    }
    return !r_.failed();
  }

  bool element(record& rec) {
    return nullOrObject([&] { return member(rec); });
  }

  bool member(record& rec) {
    FoldedName name(name_);
    if (name == "activityid") return id(rec.ID);
    if (name == "activityname") return text(rec.Name);
    if (name == "starttimelocal") return text(rec.Start);
    if (name == "activitytype") return type(rec);
    if (name == "distance") return number(rec.Distance);
    if (name == "duration") return number(rec.Duration);
    return skip();
  }

  // Passes over an unwanted value. Numbers, the commonest, go straight to
  // the reader's number check.
  bool skip() {
    std::string_view t;
    return r_.peek() == json::Kind::Number ? r_.readNumber(t) : r_.skipValue();
  }

  bool id(std::string& out) {
    switch (r_.peek()) {
      case json::Kind::Null:
        return r_.readNull();
      case json::Kind::Number: {
        std::string_view t;
        if (!r_.readNumber(t)) return false;
        out.assign(t);
        return true;
      }
      case json::Kind::String:
        if (!r_.readString(scratch_) || !isNumberText(scratch_)) return false;
        out = scratch_;
        return true;
      default:
        return false;
    }
  }

  bool text(std::string& out) {
    switch (r_.peek()) {
      case json::Kind::Null:
        return r_.readNull();
      case json::Kind::String:
        return r_.readString(out);
      default:
        return false;
    }
  }

  bool number(std::optional<double>& out) {
    switch (r_.peek()) {
      case json::Kind::Null:
        out.reset();
        return r_.readNull();
      case json::Kind::Number: {
        std::string_view t;
        double d;
        if (!r_.readNumber(t) || !json::numberToDouble(t, d)) return false;
        out = d;
        return true;
      }
      default:
        return false;
    }
  }

  bool type(record& rec) {
    return nullOrObject(
        [&] { return FoldedName(name_) == "typekey" ? text(rec.Type.Key) : skip(); });
  }

  json::Reader r_;
  std::string_view name_;
  std::string nameScratch_, scratch_;
};

}  // namespace

bool decodeActivities(std::string_view body, std::vector<record>& out) {
  out.clear();
  if (ActivityDecoder(body).decode(out)) return true;
  out.clear();
  return false;
}

}  // namespace stridemark
