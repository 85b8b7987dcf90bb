// The Secret Service store against a real keyring. The tests that write run
// only under tests/keyring/with_keyring.sh, which starts a throwaway
// gnome-keyring and sets STRIDEMARK_TEST_KEYRING=1; secret-tool, which other
// programs use to reach the same item, checks what they leave behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "credentials/keystore.h"

namespace stridemark {
namespace {

constexpr char kSaveFailed[] = "Could not save the key in your operating system credential store.";
constexpr char kVerifyFailed[] =
    "Could not verify the saved key in your operating system credential store.";
constexpr char kOpenFailed[] = "Could not open the operating system credential store.";
constexpr char kAttributes[] = "service 'Stridemark Desktop' username personal-api-key";

bool keyringEnabled() {
  const char* v = getenv("STRIDEMARK_TEST_KEYRING");
  return v && std::string(v) == "1";
}

// Runs a shell command with `input` on its standard input (secrets never go
// on a command line); the exit status.
int runWithInput(const std::string& command, const std::string& input) {
  FILE* p = popen(command.c_str(), "w");
  if (!p) return -1;
  fwrite(input.data(), 1, input.size(), p);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command; its standard output, or nullopt unless it exits 0.
std::optional<std::string> runCapture(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// What `secret-tool search --all` prints about every item of our service,
// one line each, without the secrets and dates.
std::vector<std::string> describeItems() {
  std::optional<std::string> out =
      runCapture("secret-tool search --all service 'Stridemark Desktop' 2>&1");
  std::vector<std::string> lines;
  if (!out) return lines;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[", 0) == 0 || line.rfind("label = ", 0) == 0 ||
        line.rfind("schema = ", 0) == 0 || line.rfind("attribute.", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

int countItems() {
  int n = 0;
  for (const std::string& line : describeItems()) n += line.rfind("[", 0) == 0;
  return n;
}

class SecretServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!keyringEnabled()) GTEST_SKIP() << "needs tests/keyring/with_keyring.sh";
    clearAll();
  }
  void TearDown() override {
    if (keyringEnabled()) clearAll();
  }
  static void clearAll() {
    // Exits 1 when there was nothing to clear.
    (void)!system("secret-tool clear service 'Stridemark Desktop' 2>/dev/null");
    ASSERT_EQ(countItems(), 0);
  }
};

TEST_F(SecretServiceTest, AbsentEntry) {
  Result<std::string> got = readSavedKey();
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "");
  EXPECT_TRUE(removeKey().ok());
  EXPECT_EQ(countItems(), 0);
}

TEST_F(SecretServiceTest, StoredItemIsTheOneOtherProgramsFind) {
  const std::string key = "Abc-123_xyz~!";
  ASSERT_TRUE(storeKey(key).ok());
  EXPECT_EQ(readSavedKey().value, key);

  // Exactly the two attributes: no "xdg:schema" of our own (shown as
  // "schema = "). gnome-keyring now and then reports its default item type
  // as one, also for items secret-tool stores; that one is the daemon's.
  std::vector<std::string> got = describeItems();
  std::erase(got, "schema = org.freedesktop.Secret.Generic");
  for (std::string& line : got) {
    if (line.rfind("[", 0) == 0) line = "[item]";  // its path is the keyring's choice
  }
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {
      "[item]",
      "attribute.service = Stridemark Desktop",
      "attribute.username = personal-api-key",
      "label = Password for 'personal-api-key' on 'Stridemark Desktop'",
  };
  EXPECT_EQ(got, want);

  EXPECT_EQ(runCapture(std::string("secret-tool lookup ") + kAttributes), key);

  ASSERT_TRUE(removeKey().ok());
  EXPECT_EQ(countItems(), 0);
  EXPECT_EQ(readSavedKey().value, "");
}

TEST_F(SecretServiceTest, ReplaceKeepsOneItem) {
  ASSERT_TRUE(storeKey("first-key").ok());
  ASSERT_TRUE(storeKey("second").ok());
  EXPECT_EQ(readSavedKey().value, "second");
  EXPECT_EQ(countItems(), 1);
}

TEST_F(SecretServiceTest, SizeLimit) {
  std::string longest(2560, ' ');
  for (size_t i = 0; i < longest.size(); i++) longest[i] = static_cast<char>(33 + i % 94);
  ASSERT_TRUE(storeKey(longest).ok());
  EXPECT_EQ(readSavedKey().value, longest);

  EXPECT_EQ(storeKey(longest + "x").text(), kSaveFailed);
  EXPECT_EQ(readSavedKey().value, longest);
  EXPECT_EQ(countItems(), 1);
}

TEST_F(SecretServiceTest, BytesRoundTripExactly) {
  std::string key;
  for (int b = 0; b < 256; b++) key.push_back(static_cast<char>(b));
  ASSERT_TRUE(storeKey(key).ok());
  EXPECT_EQ(readSavedKey().value, key);
}

TEST_F(SecretServiceTest, EmptySecretReadsAsNoKey) {
  ASSERT_TRUE(systemCredentialStore().write(""));
  Result<std::string> got = readSavedKey();
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "");
  // It is still an entry, and removing deletes it.
  EXPECT_EQ(countItems(), 1);
  EXPECT_TRUE(removeKey().ok());
  EXPECT_EQ(countItems(), 0);
}

// Found by the two attributes alone, whatever else the item carries.
TEST_F(SecretServiceTest, FindsItemsOtherProgramsStored) {
  const char* extras[] = {"", " xdg:schema org.example.Other", " note other-tool"};
  for (const char* extra : extras) {
    SCOPED_TRACE(extra);
    ASSERT_EQ(runWithInput(std::string("secret-tool store --label=x ") + kAttributes + extra,
                           "from-secret-tool"),
              0);
    EXPECT_EQ(readSavedKey().value, "from-secret-tool");
    EXPECT_TRUE(removeKey().ok());
    EXPECT_EQ(countItems(), 0);
  }
}

// Another program changes the entry between the write and the read-back:
// the verify error, and its value stays.
TEST_F(SecretServiceTest, ChangedBeforeTheReadBack) {
  CredentialStore store = systemCredentialStore();
  store.write = [](std::string_view secret) {
    return systemCredentialStore().write(secret) &&
           runWithInput(std::string("secret-tool store --label=x ") + kAttributes, "theirs") == 0;
  };
  EXPECT_EQ(storeKeyIn(store, "mine").text(), kVerifyFailed);
  EXPECT_EQ(readSavedKey().value, "theirs");
  EXPECT_EQ(countItems(), 1);
}

// Tool calls read the key on threads of their own, all at once.
TEST_F(SecretServiceTest, ConcurrentReads) {
  ASSERT_TRUE(storeKey("shared-key").ok());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; i++) {
        Result<std::string> got = readSavedKey();
        good += got.err.ok() && got.value == "shared-key";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, 40);
}

// No loop runs GLib's default main context in this program, so whatever an
// operation leaves queued there stays for good: every read of the key would
// add to it.
TEST_F(SecretServiceTest, LeavesNothingQueuedOnGLibsDefaultContext) {
  ASSERT_TRUE(storeKey("k3y").ok());
  for (int i = 0; i < 3; i++) ASSERT_TRUE(readSavedKey().err.ok());
  void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);  // loaded by the store
  ASSERT_NE(glib, nullptr);
  auto pending = reinterpret_cast<int (*)(void*)>(dlsym(glib, "g_main_context_pending"));
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending(nullptr)) << "after reads";
  ASSERT_TRUE(removeKey().ok());
  EXPECT_FALSE(pending(nullptr)) << "after a removal";
  dlclose(glib);
}

TEST_F(SecretServiceTest, DeletingAVanishedItemFails) {
  ASSERT_TRUE(storeKey("k3y").ok());
  std::string secret, entry;
  ASSERT_EQ(systemCredentialStore().read(secret, entry), CredentialStore::ReadStatus::Found);
  EXPECT_TRUE(systemCredentialStore().erase(entry));
  EXPECT_FALSE(systemCredentialStore().erase(entry));
}

// Unsets an environment variable for one scope.
class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    unsetenv(name);
  }
  ~ScopedUnset() {
    if (old_) setenv(name_, old_->c_str(), 1);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Without a session bus to talk to every primitive fails at once, rather
// than launching a bus of its own; no keyring is touched.
TEST(SecretServiceUnreachableTest, NoSessionBus) {
  ScopedUnset address("DBUS_SESSION_BUS_ADDRESS");
  ScopedUnset runtime("XDG_RUNTIME_DIR");
  std::string secret, entry;
  EXPECT_EQ(systemCredentialStore().read(secret, entry), CredentialStore::ReadStatus::Failed);
  EXPECT_FALSE(systemCredentialStore().write("k3y"));
  EXPECT_FALSE(systemCredentialStore().erase("/org/freedesktop/secrets/collection/login/1"));
  EXPECT_EQ(readSavedKey().err.text(), kOpenFailed);
}

}  // namespace
}  // namespace stridemark
