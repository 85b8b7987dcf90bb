// WinHTTP specifics of the client, against the fake Garmin server.
#include <gtest/gtest.h>
#include <windows.h>

#include "garmin/http.h"
#include "support/fake_garmin.h"

namespace stridemark {
namespace {

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(HttpWinHttp, ChunkedBodyCutShortIsIncomplete) {
  auto fake = FakeGarmin::fromEnv();
  if (!fake) GTEST_SKIP() << "needs the fake Garmin server (tests/fake_garmin/with_fake.sh)";
  // Wine 8's WinHTTP ends a chunked body quietly when the connection drops,
  // and nothing it reports tells the two apart.
  if (underWine()) GTEST_SKIP() << "Wine's WinHTTP cannot report a cut chunked body";
  ASSERT_TRUE(fake->reset());
  ASSERT_TRUE(
      fake->enqueue({.bodyLength = 1000, .chunked = true, .drop = "body", .dropAfter = 400}));
  HttpResult r = newHttpClient()(
      Context(), HttpRequest{"GET", fake->url() + "/x", "Bearer a.b.c", "*/*", 10000});
  ASSERT_EQ(r.stage, HttpResult::Stage::Responded);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyComplete);
}

}  // namespace
}  // namespace stridemark
