// The connect and disconnect tools through the server against the Linux
// desktop's credential store: a real Secret Service, none on the bus, and
// one the bus starts (tests/keyring).
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "credentials/keystore.h"
#include "support/environment.h"
#include "support/fake_collaborators.h"
#include "support/fake_http.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

TEST_ENVIRONMENT(KeyringCatalogueTest, keyring);
TEST_ENVIRONMENT(NoSecretServiceCatalogueTest, no_secret_service);
TEST_ENVIRONMENT(ActivatedCatalogueTest, activated_secret_service);

// The connect and disconnect tools through the server against a real
// Secret Service (tests/keyring: gnome-keyring, KeePassXC, kwalletd5), with
// the key window and Garmin's token exchange answered here.
class KeyringCatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("STRIDEMARK_TEST_KEYRING");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "needs a throwaway keyring (tests/keyring)";
    clear();
  }
  void TearDown() override {
    if (!IsSkipped()) clear();
  }
  static void clear() {
    (void)!std::system("secret-tool clear service 'Stridemark Desktop' 2>/dev/null");
  }
};

// The server with the real key store, a gate in `dir`, a key window that
// gives "typed-Key_123" and a Garmin that accepts it; initialized, with
// `call` answering one tool call at a time.
class StoreSession {
 public:
  explicit StoreSession(const std::filesystem::path& dir)
      : server_(buildServer(collaborators(dir))), session_(*server_) {
    session_.send(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
        "\n");
    EXPECT_FALSE(session_.line(1).empty());
  }
  std::string call(const std::string& tool) {
    session_.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(answers_) +
                  R"(,"method":"tools/call","params":{"name":")" + tool + "\"}}\n");
    return session_.line(++answers_);
  }
  Error finish() { return session_.finish(); }

 private:
  static Collaborators collaborators(const std::filesystem::path& dir) {
    Collaborators with = test::fakeCollaborators();
    with.client = [](const Context&, const HttpRequest&) {
      return fake::answer(200, "header.payload.signature\n");
    };
    with.readKey = readSavedKey;
    with.connection = DesktopConnection{
        CredentialGate{(dir / "gate").string()},
        [](const Context&) -> Result<std::string> { return std::string("typed-Key_123"); },
        [](const Context&) -> Result<bool> { return true; },
        storeKey,
        removeKey,
        prepareKeyChange};
    return with;
  }
  std::unique_ptr<ToolServer> server_;
  test::Session session_;
  size_t answers_ = 1;
};

bool envIs(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}

bool secretServiceRunning() {
  return std::system(
             "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
             "grep -q 'boolean true'") == 0;
}

// A session bus with no Secret Service on it and none it could start
// (tests/keyring/with_bus.sh): each tool says, in its own words, that the
// credential store cannot be reached.
TEST(NoSecretServiceCatalogueTest, ToolsNameTheCredentialStore) {
  if (!envIs("STRIDEMARK_TEST_NO_SECRET_SERVICE"))
    GTEST_SKIP() << "needs tests/keyring/with_bus.sh";
  test::TempDir tmp{"no-secret-service"};
  StoreSession s(tmp.path);
  const std::pair<const char*, const char*> cases[] = {
      {"garmin_status", "Could not open the operating system credential store."},
      {"connect_garmin", "Could not save the key in your operating system credential store."},
      {"disconnect_garmin",
       "Could not remove the saved Garmin key from the operating system credential store."},
  };
  int id = 1;
  for (const auto& [tool, text] : cases) {
    EXPECT_EQ(s.call(tool), R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                                R"(,"result":{"content":[{"type":"text","text":")" + text +
                                R"("}],"isError":true}})"
                                "\n");
  }
  EXPECT_FALSE(secretServiceRunning());
  EXPECT_FALSE(s.finish());
}

// The Secret Service is not running, and the bus starts it on demand
// (tests/keyring/with_bus.sh --activate): the first call that needs it, a
// connect, already goes through.
TEST(ActivatedCatalogueTest, FirstCallStartsTheService) {
  if (!envIs("STRIDEMARK_TEST_BUS_ACTIVATES")) GTEST_SKIP() << "needs tests/keyring/with_bus.sh";
  ASSERT_FALSE(secretServiceRunning());
  test::TempDir tmp{"activated-catalogue"};
  StoreSession s(tmp.path);
  std::string connected = s.call("connect_garmin");
  EXPECT_NE(connected.find("Garmin connected."), std::string::npos) << connected;
  EXPECT_TRUE(secretServiceRunning());
  EXPECT_NE(s.call("garmin_status").find(R"("key_saved":true)"), std::string::npos);
  EXPECT_EQ(readSavedKey(Context()).value, "typed-Key_123");
  EXPECT_NE(s.call("disconnect_garmin").find("Disconnected."), std::string::npos);
  EXPECT_NE(s.call("garmin_status").find(R"("key_saved":false)"), std::string::npos);
  EXPECT_FALSE(s.finish());
}

TEST_F(KeyringCatalogueTest, ConnectThenDisconnect) {
  test::TempDir tmp{"keyring-catalogue"};
  StoreSession s(tmp.path);
  EXPECT_NE(s.call("garmin_status").find(R"("key_saved":false)"), std::string::npos);
  std::string connected = s.call("connect_garmin");
  EXPECT_EQ(connected.find("isError"), std::string::npos) << connected;
  EXPECT_NE(s.call("garmin_status").find(R"("key_saved":true)"), std::string::npos);
  EXPECT_EQ(readSavedKey(Context()).value, "typed-Key_123");
  std::string disconnected = s.call("disconnect_garmin");
  EXPECT_NE(disconnected.find("Disconnected."), std::string::npos) << disconnected;
  EXPECT_NE(s.call("garmin_status").find(R"("key_saved":false)"), std::string::npos);
  Result<std::string> after = readSavedKey(Context());
  EXPECT_TRUE(after.err.ok()) << after.err.text();
  EXPECT_EQ(after.value, "");
  EXPECT_FALSE(s.finish());
}

}  // namespace
}  // namespace stridemark
