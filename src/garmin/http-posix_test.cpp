// libcurl specifics of the client, against the fake Garmin server.
#include <gtest/gtest.h>

#include "garmin/http.h"
#include "support/fake_garmin.h"

namespace stridemark {
namespace {

// libcurl can decode both, so it must ask for both: the portable tests accept
// a client that asks for neither.
TEST(HttpCurl, AsksForGzipAndDeflate) {
  auto fake = FakeGarmin::fromEnv();
  if (!fake) GTEST_SKIP() << "needs the fake Garmin server (tests/fake_garmin/with_fake.sh)";
  ASSERT_TRUE(fake->reset());
  HttpResult r = newHttpClient()(
      Context(), HttpRequest{"GET", fake->url() + "/echo/x", "Bearer a.b.c", "*/*", 100});
  ASSERT_EQ(r.status, 200);
  auto seen = fake->requests();
  ASSERT_TRUE(seen && seen->size() == 1);
  auto accepted = seen->at(0).values("Accept-Encoding");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(accepted[0].find("gzip"), std::string::npos) << accepted[0];
  EXPECT_NE(accepted[0].find("deflate"), std::string::npos) << accepted[0];
}

}  // namespace
}  // namespace stridemark
