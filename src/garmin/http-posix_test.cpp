// libcurl specifics of the client, against the fake Garmin server and a
// name lookup that does not answer.
#include "garmin/http-posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "garmin/http.h"
#include "support/environment.h"
#include "support/exec_args.h"
#include "support/fake_garmin.h"


namespace stridemark {
namespace {

using namespace std::chrono_literals;

// libcurl against the fake Garmin server (ctest http_fake); a name lookup
// that never ends in time, with tests/slow_lookup preloaded (ctest
// http_slow_lookup).
TEST_ENVIRONMENT(HttpCurl, fake_garmin);
TEST_ENVIRONMENT(HttpCurlLookup, slow_lookup);
using Clock = std::chrono::steady_clock;

constexpr int kNoNamespace = 77;

HttpRequest get(std::string url) {
  return HttpRequest{"GET", std::move(url), "Bearer a.b.c", "*/*", 1 << 20};
}

// libcurl can decode both, so it must ask for both: the portable tests accept
// a client that asks for neither.
TEST(HttpCurl, AsksForGzipAndDeflate) {
  auto fake = FakeGarmin::fromEnv();
  if (!fake) GTEST_SKIP() << "needs the fake Garmin server (tests/fake_garmin/with_fake.sh)";
  ASSERT_TRUE(fake->reset());
  HttpResult r = newHttpClient()(Context(), get(fake->url() + "/echo/x"));
  ASSERT_EQ(r.status, 200);
  auto seen = fake->requests();
  ASSERT_TRUE(seen && seen->size() == 1);
  auto accepted = seen->at(0).values("Accept-Encoding");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(accepted[0].find("gzip"), std::string::npos) << accepted[0];
  EXPECT_NE(accepted[0].find("deflate"), std::string::npos) << accepted[0];
}

// Where libcurl.so.4 is missing, the GnuTLS build serves; a library that
// opens but is no libcurl is passed over.
TEST(HttpCurl, TakesTheFirstLibcurlThatLoads) {
  auto fake = FakeGarmin::fromEnv();
  if (!fake) GTEST_SKIP() << "needs the fake Garmin server (tests/fake_garmin/with_fake.sh)";
  struct Case {
    std::vector<std::string> libraries;
    bool reaches;
  } cases[] = {
      {{"libcurl-missing.so.4", "libcurl-gnutls.so.4"}, true},
      {{"libcurl-missing.so.4", "libc.so.6", "libcurl-gnutls.so.4"}, true},
      {{"libcurl-missing.so.4", "libc.so.6"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const std::string& n : c.libraries) names += n + " ";
    ASSERT_TRUE(fake->reset());
    HttpResult r = newCurlClient(c.libraries, 5s)(Context(), get(fake->url() + "/echo/x"));
    if (c.reaches) {
      EXPECT_EQ(r.status, 200) << names;
      EXPECT_TRUE(r.bodyComplete) << names;
    } else {
      EXPECT_EQ(r.stage, HttpResult::Stage::NoResponse) << names;
      auto seen = fake->requests();
      ASSERT_TRUE(seen);
      EXPECT_TRUE(seen->empty()) << names;
    }
  }
  EXPECT_NE(dlopen("libcurl-gnutls.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

constexpr char kHelperVar[] = "STRIDEMARK_TEST_CURL_HELPER";

// Run as a separate process by FallsBackWhenLibcurlIsHidden: the shipped
// client reaches the fake although libcurl.so.4 cannot be loaded.
TEST(HttpCurlHelper, ReachesTheFakeWithoutLibcurl4) {
  if (getenv(kHelperVar) == nullptr) GTEST_SKIP() << "runs only as a helper process";
  auto fake = FakeGarmin::fromEnv();
  ASSERT_TRUE(fake);
  HttpResult r = newHttpClient()(Context(), get(fake->url() + "/echo/x"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_NE(dlopen("libcurl-gnutls.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// A desktop without libcurl4: in a private mount namespace an empty file
// covers libcurl.so.4, and a fresh copy of this test binary runs the helper.
TEST(HttpCurl, FallsBackWhenLibcurlIsHidden) {
  auto fake = FakeGarmin::fromEnv();
  if (!fake) GTEST_SKIP() << "needs the fake Garmin server (tests/fake_garmin/with_fake.sh)";
  if (dlopen("libcurl-gnutls.so.4", RTLD_NOW) == nullptr) {
    GTEST_SKIP() << "needs libcurl3-gnutls (scripts/setup.sh)";
  }
  void* curl4 = dlopen("libcurl.so.4", RTLD_NOW);
  link_map* map = nullptr;
  ASSERT_TRUE(curl4 != nullptr && dlinfo(curl4, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr);
  char* real = realpath(map->l_name, nullptr);
  ASSERT_NE(real, nullptr) << map->l_name;
  std::string library = real;
  free(real);

  auto helper = test::ExecArgs::self("HttpCurlHelper.*", std::string(kHelperVar) + "=1");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Private, and kept from propagating back: the machine's own libcurl
    // stays in place for everyone else.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/dev/null", library.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    execve(helper.path(), helper.argv(), helper.envp());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "needs a private mount namespace (unshare -m, as root)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the helper failed: run it alone to see why";
}

// tests/slow_lookup, when preloaded (ctest entry http_slow_lookup).
using SlowLookups = int (*)();
SlowLookups slowLookupShim() {
  return reinterpret_cast<SlowLookups>(dlsym(RTLD_DEFAULT, "stridemark_slow_lookups"));
}

// libcurl looks names up on a thread and getaddrinfo cannot be stopped; a
// cancel and the time limit must still end the exchange at once, not when
// the six-second lookup returns.
TEST(HttpCurlLookup, CancelAndLimitEndAStuckLookup) {
  SlowLookups lookups = slowLookupShim();
  if (lookups == nullptr)
    GTEST_SKIP() << "needs tests/slow_lookup preloaded (ctest http_slow_lookup)";
  struct Case {
    const char* what;
    std::chrono::milliseconds limit;
    bool cancel;
    std::chrono::milliseconds within;  // from the cancel, or from the start
  } cases[] = {
      {"cancel 0.3 s into the lookup", 25s, true, 1s},
      {"a 1 s limit", 1s, false, 2s},
  };
  for (const Case& c : cases) {
    HttpClient http = newHttpClientWithLimit(c.limit);
    int before = lookups();
    std::stop_source stop;
    Clock::time_point from = Clock::now();
    auto done = std::async(std::launch::async, [&http, token = stop.get_token()] {
      return http(Context(token), get("http://slow-lookup.test/x"));
    });
    while (lookups() == before && Clock::now() - from < 5s) std::this_thread::sleep_for(10ms);
    ASSERT_GT(lookups(), before) << c.what << ": the lookup never began";
    if (c.cancel) {
      std::this_thread::sleep_for(300ms);
      from = Clock::now();
      stop.request_stop();
    }
    HttpResult r = done.get();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
    EXPECT_EQ(r.stage, HttpResult::Stage::NoResponse) << c.what;
    EXPECT_LT(took, c.within) << c.what;
  }
}

}  // namespace
}  // namespace stridemark
