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
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "credentials/flows.h"
#include "credentials/gate.h"
#include "credentials/keystore.h"
#include "support/environment.h"
#include "support/fake_http.h"
#include "support/keystore_contract.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

// A throwaway Secret Service on a private bus: gnome-keyring
// (tests/keyring/with_keyring.sh), KeePassXC (with_keepassxc.sh) or kwalletd
// (with_kwallet.sh). The cases marked gnome_keyring need what KeePassXC and
// kwalletd do not keep: secrets that are not text, a second collection,
// locked, and a bus with no service. The locked store's cases and KeePassXC
// asking first each start with a store of their own (ctest keystore_locked
// and keystore_keepassxc_confirm; tests/keyring/run.sh for KeePassXC's and
// kwalletd's locked ones). Fakes of the service (tests/fake_secret_service),
// and a bus with none, or with one it starts (tests/keyring/with_bus.sh).
TEST_ENVIRONMENT(SecretServiceTest, keyring);
TEST_ENVIRONMENT(SecretServiceTest.BytesRoundTripExactly, gnome_keyring);
TEST_ENVIRONMENT(SecretServiceTest.EveryCollectionsItemIsRemoved, gnome_keyring);
TEST_ENVIRONMENT(SecretServiceTest.RemovalLeavesNoLockedMatchBehind, gnome_keyring);
TEST_ENVIRONMENT(SecretServiceUnreachableTest, gnome_keyring);
TEST_ENVIRONMENT(LockedKeyringTest, locked_keyring);
TEST_ENVIRONMENT(ConfirmingKeyringTest, keepassxc_confirm);
TEST_ENVIRONMENT(PromptingSecretServiceTest, prompting_service);
TEST_ENVIRONMENT(HidingSecretServiceTest, hiding_service);
TEST_ENVIRONMENT(RefusingSecretServiceTest, refusing_service);
TEST_ENVIRONMENT(NoSecretServiceTest, no_secret_service);
TEST_ENVIRONMENT(ActivatedSecretServiceTest, activated_secret_service);

constexpr char kOpenFailed[] = "Could not open the operating system credential store.";
constexpr char kRemoveFailed[] =
    "Could not remove the saved Garmin key from the operating system credential store.";
constexpr char kAttributes[] = "service 'Stridemark Desktop' username personal-api-key";

bool envIs(const char* name) {
  const char* v = getenv(name);
  return v && std::string(v) == "1";
}

bool keyringEnabled() { return envIs("STRIDEMARK_TEST_KEYRING"); }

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

// secret-tool with `args`, `input` on its standard input: whether it
// exited 0. Each run is a new client with a new session, and a service may
// refuse one in a few hundred (kwalletd 5), so a failed run is made again,
// up to three times.
bool secretTool(const std::string& args, const std::string& input = "") {
  for (int i = 0; i < 3; i++) {
    if (runWithInput("timeout 20 secret-tool " + args, input) == 0) return true;
  }
  return false;
}

// secret-tool's output, made again as secretTool is; nullopt unless it exits 0.
std::optional<std::string> secretToolOutput(const std::string& args) {
  for (int i = 0; i < 3; i++) {
    if (std::optional<std::string> out = runCapture("timeout 20 secret-tool " + args)) return out;
  }
  return std::nullopt;
}

// What `secret-tool search --all` prints about every item of our service,
// one line each, without the secrets and dates.
std::vector<std::string> describeItems() {
  std::optional<std::string> out =
      secretToolOutput("search --all service 'Stridemark Desktop' 2>&1");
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
  // The real keyring, reached the way other programs reach it.
  static keystore_contract::StoreProbe probe() {
    // A new item in place of ours: a daemon may ask before another client
    // replaces an item it did not make (KeePassXC does), which no one
    // would answer here.
    return {countItems, [](std::string_view secret) {
              return secretTool(std::string("clear ") + kAttributes) &&
                     secretTool(std::string("store --label=x ") + kAttributes, std::string(secret));
            }};
  }
  static void clearAll() {
    // Exits 1 when there was nothing to clear.
    (void)!system("secret-tool clear service 'Stridemark Desktop' 2>/dev/null");
    ASSERT_EQ(countItems(), 0);
  }
};

TEST_F(SecretServiceTest, AbsentEntry) { keystore_contract::absentEntry(probe()); }

TEST_F(SecretServiceTest, StoredItemIsTheOneOtherProgramsFind) {
  const std::string key = "Abc-123_xyz~!";
  ASSERT_TRUE(storeKey(Context(), key).ok());
  EXPECT_EQ(readSavedKey(Context()).value, key);

  // Exactly the two attributes: no "xdg:schema" of our own (shown as
  // "schema = "). gnome-keyring now and then reports its default item type
  // as one, also for items secret-tool stores; that one is the daemon's.
  // KeePassXC shows its entry's own fields (Title, UserName, Path...) as
  // attributes too; those are the daemon's.
  std::vector<std::string> got = describeItems();
  std::erase(got, "schema = org.freedesktop.Secret.Generic");
  std::erase_if(got, [](const std::string& line) {
    return line.rfind("attribute.", 0) == 0 && line.rfind("attribute.service = ", 0) != 0 &&
           line.rfind("attribute.username = ", 0) != 0 &&
           line.rfind("attribute.xdg:schema = ", 0) != 0;
  });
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

  EXPECT_EQ(secretToolOutput(std::string("lookup ") + kAttributes), key);

  ASSERT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
  EXPECT_EQ(readSavedKey(Context()).value, "");
}

TEST_F(SecretServiceTest, ReplaceKeepsOneItem) { keystore_contract::replaceKeepsOneEntry(probe()); }

TEST_F(SecretServiceTest, SizeLimit) { keystore_contract::sizeLimit(probe()); }

TEST_F(SecretServiceTest, BytesRoundTripExactly) { keystore_contract::bytesRoundTripExactly(); }

TEST_F(SecretServiceTest, EmptySecretReadsAsNoKey) {
  keystore_contract::emptySecretReadsAsNoKey(probe());
}

// Found by the two attributes alone, whatever else the item carries.
TEST_F(SecretServiceTest, FindsItemsOtherProgramsStored) {
  const char* extras[] = {"", " xdg:schema org.example.Other", " note other-tool"};
  for (const char* extra : extras) {
    SCOPED_TRACE(extra);
    ASSERT_TRUE(
        secretTool(std::string("store --label=x ") + kAttributes + extra, "from-secret-tool"));
    EXPECT_EQ(readSavedKey(Context()).value, "from-secret-tool");
    EXPECT_TRUE(removeKey(Context()).ok());
    EXPECT_EQ(countItems(), 0);
  }
}

TEST_F(SecretServiceTest, ChangedBeforeTheReadBack) {
  keystore_contract::changedBeforeTheReadBack(probe());
}

// Tool calls read the key on threads of their own, all at once.
TEST_F(SecretServiceTest, ConcurrentReads) {
  ASSERT_TRUE(storeKey(Context(), "shared-key").ok());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; i++) {
        Result<std::string> got = readSavedKey(Context());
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
  ASSERT_TRUE(storeKey(Context(), "k3y").ok());
  for (int i = 0; i < 3; i++) ASSERT_TRUE(readSavedKey(Context()).err.ok());
  void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);  // loaded by the store
  ASSERT_NE(glib, nullptr);
  auto pending = reinterpret_cast<int (*)(void*)>(dlsym(glib, "g_main_context_pending"));
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending(nullptr)) << "after reads";
  ASSERT_TRUE(removeKey(Context()).ok());
  EXPECT_FALSE(pending(nullptr)) << "after a removal";
  dlclose(glib);
}

TEST_F(SecretServiceTest, DeletingAVanishedItemFails) {
  keystore_contract::deletingAVanishedEntryFails();
}

// Two items carrying the key's attributes in the collection that writes go
// to (another tool stored one with an attribute more): a save replaces one
// of them and reads it back, and a removal deletes both.
TEST_F(SecretServiceTest, TwoItemsInOneCollection) {
  ASSERT_TRUE(storeKey(Context(), "ours").ok());
  ASSERT_TRUE(
      secretTool(std::string("store --label=y ") + kAttributes + " note other-tool", "from-other"));
  ASSERT_EQ(countItems(), 2);
  ASSERT_TRUE(storeKey(Context(), "newer").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "newer");
  EXPECT_EQ(countItems(), 2);
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
  EXPECT_EQ(readSavedKey(Context()).value, "");
}

// A second collection holding an item with the same attributes (an older
// keyring, another tool's choice of collection): reads prefer the one that
// writes replace, and a removal deletes both, so the key cannot come back
// after "Disconnected...". with_keyring.sh provides the "other" collection,
// a keyring without a password that starts locked and unlocks without
// asking.
constexpr char kOther[] = "/org/freedesktop/secrets/collection/other";

bool callService(const std::string& method, const std::string& path) {
  return system(("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                 "/org/freedesktop/secrets org.freedesktop.Secret.Service." +
                 method + " array:objpath:" + path + " >/dev/null 2>&1")
                    .c_str()) == 0;
}

TEST_F(SecretServiceTest, EveryCollectionsItemIsRemoved) {
  ASSERT_TRUE(callService("Unlock", kOther));
  ASSERT_TRUE(storeKey(Context(), "ours").ok());
  ASSERT_EQ(runWithInput(std::string("secret-tool store --label=x --collection=") + kOther + " " +
                             kAttributes,
                         "from-other"),
            0);
  ASSERT_EQ(countItems(), 2);
  EXPECT_EQ(readSavedKey(Context()).value, "ours");
  // Replacing keeps the other collection's item, and reads still see ours.
  ASSERT_TRUE(storeKey(Context(), "newer").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "newer");

  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
  Result<std::string> after = readSavedKey(Context());
  EXPECT_TRUE(after.err.ok()) << after.err.text();
  EXPECT_EQ(after.value, "");
}

// Under the gate nothing unlocks: a match in a locked collection fails the
// removal (it would survive it), until the preparation made outside the
// gate unlocks it.
TEST_F(SecretServiceTest, RemovalLeavesNoLockedMatchBehind) {
  ASSERT_TRUE(callService("Unlock", kOther));
  ASSERT_EQ(runWithInput(std::string("secret-tool store --label=x --collection=") + kOther + " " +
                             kAttributes,
                         "from-other"),
            0);
  ASSERT_TRUE(callService("Lock", kOther));
  EXPECT_EQ(removeKey(Context()).text(), kRemoveFailed);
  prepareKeyChange(Context());
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
}

// One copy of the program for TwoCopiesThroughTheGate, run only by it:
// connects and disconnects at random through the gate in
// STRIDEMARK_TEST_GATE_DIR. Every connect saves or is refused for a
// disconnect made meanwhile; every disconnect removes.
TEST(SecretServiceCopy, DISABLED_ConnectsAndDisconnects) {
  const char* dir = getenv("STRIDEMARK_TEST_GATE_DIR");
  const char* seed = getenv("STRIDEMARK_TEST_GATE_SEED");
  ASSERT_TRUE(dir && seed);
  std::mt19937 rng(static_cast<unsigned>(atoi(seed)));
  int typed = 0;
  DesktopConnection conn{CredentialGate{dir},
                         [&](const Context&) -> Result<std::string> {
                           return "key-" + std::string(seed) + "-" + std::to_string(++typed);
                         },
                         [](const Context&) -> Result<bool> { return true; },
                         storeKey,
                         removeKey,
                         prepareKeyChange};
  HttpClient garmin = [](const Context&, const HttpRequest&) {
    return fake::answer(200, "header.payload.signature\n");
  };
  for (int i = 0; i < 12; i++) {
    if (rng() % 2) {
      Result<std::string> r = conn.connect(Context(), garmin);
      EXPECT_TRUE(!r.err || r.err == errDisconnectedDuringSetup) << r.err.text();
    } else {
      Result<std::string> r = conn.disconnect(Context());
      EXPECT_FALSE(r.err) << r.err.text();
    }
  }
}

// Two copies of the program save and remove at once, ordered by the gate:
// none of their changes fails, and at most one item is left, which the
// last disconnect removes.
TEST_F(SecretServiceTest, TwoCopiesThroughTheGate) {
  test::TempDir tmp{"keyring-copies"};
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto copy = [&](int seed) {
    std::string log = (tmp.path / ("copy-" + std::to_string(seed) + ".log")).string();
    int status = system(("STRIDEMARK_TEST_GATE_DIR='" + (tmp.path / "gate").string() +
                         "' STRIDEMARK_TEST_GATE_SEED=" + std::to_string(seed) + " '" + self +
                         "' --gtest_also_run_disabled_tests"
                         " --gtest_filter=SecretServiceCopy.DISABLED_ConnectsAndDisconnects >'" +
                         log + "' 2>&1")
                            .c_str());
    if (status != 0) return runCapture("tail -n 30 '" + log + "'").value_or("no log");
    return std::string();
  };
  auto first = std::async(std::launch::async, copy, 1);
  auto second = std::async(std::launch::async, copy, 2);
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(second.get(), "");
  EXPECT_LE(countItems(), 1);
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
}

// The login keyring locked, as after an automatic or fingerprint login.
// Each case runs alone under tests/keyring/with_keyring.sh --display (or
// tests/keyring/with_kwallet.sh) inside tests/dialogs/with_xvfb.sh, so an
// unlock prompt is a real window that waits for an answer, as on a
// desktop.
constexpr char kPassword[] = "stridemark-test";  // the wrappers'

// The collection that writes go to: gnome-keyring's "login", kwalletd's
// "kdewallet".
std::string defaultCollection() {
  std::string out =
      runCapture(
          "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
          "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default")
          .value_or("");
  out.erase(0, out.find_first_not_of(" \n"));
  out.erase(out.find_last_not_of(" \n") + 1);
  return out;
}

// Locks a collection as the user would from the keyring's own menu. A
// service may answer with a prompt to run first (KeePassXC does); it is
// run, and the lock waited for (up to 5 s).
bool lockCollection(const std::string& path) {
  std::optional<std::string> out = runCapture(
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
      "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock array:objpath:" +
      path + " 2>/dev/null");
  if (!out) return false;
  std::istringstream words(*out);
  std::string prompt;
  for (std::string word; words >> word;) prompt = word;  // the last: the prompt's path
  if (prompt != "/" && system(("dbus-send --session --print-reply --dest=org.freedesktop.secrets " +
                               prompt + " org.freedesktop.Secret.Prompt.Prompt string: >/dev/null")
                                  .c_str()) != 0) {
    return false;
  }
  for (int i = 0; i < 50; i++) {
    std::optional<std::string> locked = runCapture(
        "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets " + path +
        " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection "
        "string:Locked 2>/dev/null");
    if (locked && locked->find("boolean true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The unlock prompt's window, if one shows: gcr's is titled "Unlock...";
// kwalletd titles its windows only in _NET_WM_NAME, which xdotool does not
// match, so they are found by their class.
std::string unlockPromptWindow() {
  for (const char* search : {"--name '^Unlock'", "--class '^kwalletd5$'"}) {
    std::optional<std::string> out = runCapture(std::string("xdotool search --onlyvisible ") +
                                                search + " 2>/dev/null | head -n 1");
    if (!out || out->empty()) continue;
    if (out->back() == '\n') out->pop_back();
    return *out;
  }
  return "";
}

// The prompt's window once it shows (waits up to 15 s); empty if it never does.
std::string awaitUnlockPrompt() {
  for (int i = 0; i < 150; i++) {
    std::string id = unlockPromptWindow();
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// Types the keyring's password into its prompt and presses Return. The
// prompt takes events sent to its window, not those typed at the focus.
void answer(const std::string& id) {
  (void)!system(("xdotool windowfocus --sync " + id + "; xdotool type --window " + id + " " +
                 kPassword + "; xdotool key --window " + id + " Return")
                    .c_str());
}

void typeIntoWindow(const std::string& id, const std::string& words) {
  (void)!system(("xdotool windowfocus --sync " + id + " " + words + " >/dev/null 2>&1").c_str());
}

class LockedKeyringTest : public SecretServiceTest {
 protected:
  void SetUp() override {
    const char* on = getenv("STRIDEMARK_TEST_KEYRING_PROMPTS");
    if (!on || std::string(on) != "1") {
      GTEST_SKIP() << "needs tests/keyring/with_keyring.sh --display under with_xvfb.sh";
    }
    SecretServiceTest::SetUp();
    ASSERT_TRUE(storeKey(Context(), "saved-before").ok());
    std::string login = defaultCollection();
    ASSERT_FALSE(login.empty());
    ASSERT_TRUE(lockCollection(login));
  }
  // The keyring stays as the case left it: each case runs against a
  // keyring of its own (see tests/cmake/keystore.cmake), since a prompt
  // abandoned by a cancelled call leaves gnome-keyring's later prompts
  // unanswerable.
  void TearDown() override {
    if (std::string id = unlockPromptWindow(); !id.empty()) dismiss(id);
  }
  // Unlocks the keyring the way a user would: answers its prompt with the
  // password. Whether it had to.
  static bool unlockLogin() {
    auto unlocked = std::async(std::launch::async, [] { prepareKeyChange(Context()); });
    bool asked = false;
    while (unlocked.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (std::string id = unlockPromptWindow(); !id.empty()) {
        answer(id);
        asked = true;
        // Once: typing again into a prompt still busy would garble the password.
        for (int i = 0; i < 30 && unlockPromptWindow() == id; i++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    }
    return asked;
  }
  static void dismiss(const std::string& id) { typeIntoWindow(id, "key Escape"); }

  // Runs `op` on a thread; whether it returned within `limit`. A call that
  // is still waiting then has its prompt dismissed, so that it ends.
  template <class F>
  static bool returnsWithin(std::chrono::milliseconds limit, F op) {
    auto done = std::async(std::launch::async, op);
    if (done.wait_for(limit) == std::future_status::ready) return true;
    while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (std::string id = unlockPromptWindow(); !id.empty()) dismiss(id);
    }
    return false;
  }
};

// A read waits for the prompt, as long as the user takes; cancelling the
// call ends the wait at once. The prompt stays for the user to answer or
// close (asking the keyring to dismiss it makes gnome-keyring abort).
TEST_F(LockedKeyringTest, CancellingAReadEndsItsWait) {
  std::stop_source stop;
  auto read =
      std::async(std::launch::async, [&] { return readSavedKey(Context(stop.get_token())); });
  std::string id = awaitUnlockPrompt();
  ASSERT_FALSE(id.empty()) << "no unlock prompt";
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

  auto start = std::chrono::steady_clock::now();
  stop.request_stop();
  bool ended = read.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "still waiting a second after the cancel";
  if (!ended) {
    dismiss(id);
    read.wait();
  }
  EXPECT_EQ(read.get().err.text(), kOpenFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(1) + std::chrono::milliseconds(500));
  EXPECT_EQ(unlockPromptWindow(), id) << "the prompt is the user's to close";
  dismiss(id);
}

// The user closes the prompt: the read fails with the credential store's
// message at once, and the next read asks again.
TEST_F(LockedKeyringTest, DismissedPromptFailsTheRead) {
  auto read = std::async(std::launch::async, [] { return readSavedKey(Context()); });
  std::string id = awaitUnlockPrompt();
  ASSERT_FALSE(id.empty()) << "no unlock prompt";
  dismiss(id);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "still waiting for the closed prompt";
  EXPECT_EQ(read.get().err.text(), kOpenFailed);

  auto again = std::async(std::launch::async, [] { return readSavedKey(Context()); });
  std::string next = awaitUnlockPrompt();
  ASSERT_FALSE(next.empty()) << "the next read did not ask";
  answer(next);
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(again.get().value, "saved-before");
}

// What runs under the gate's lock never asks: with the keyring locked it
// fails at once instead of holding the lock while a prompt waits.
TEST_F(LockedKeyringTest, ChangesNeverPrompt) {
  Error stored, removed;
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(2), [&] { stored = storeKey(Context(), "new"); }));
  EXPECT_EQ(stored.text(), keystore_contract::kSaveFailed);
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(2), [&] { removed = removeKey(Context()); }));
  EXPECT_EQ(removed.text(), kRemoveFailed);
  EXPECT_EQ(unlockPromptWindow(), "");
}

// The preparation made before the gate asks once; answered, the changes
// then go through without asking.
TEST_F(LockedKeyringTest, AnsweredPromptLetsTheChangesThrough) {
  EXPECT_TRUE(unlockLogin());
  EXPECT_TRUE(storeKey(Context(), "typed-later").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "typed-later");
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
}

// A disconnect whose unlock prompt is open leaves the lock file free for
// every other copy, and ends within a second once its call is cancelled
// (the tool server cancels every call at end of input).
TEST_F(LockedKeyringTest, DisconnectWaitingForThePromptHoldsNoLock) {
  test::TempDir tmp{"locked-keyring"};
  CredentialGate gate{(tmp.path / "gate").string()};
  DesktopConnection conn{gate,
                         [](const Context&) -> Result<std::string> { return std::string(); },
                         [](const Context&) -> Result<bool> { return true; },
                         storeKey,
                         removeKey,
                         prepareKeyChange};
  std::stop_source stop;
  auto disconnect =
      std::async(std::launch::async, [&] { return conn.disconnect(Context(stop.get_token())); });
  std::string id = awaitUnlockPrompt();
  ASSERT_FALSE(id.empty()) << "no unlock prompt";

  // Another copy's gate operation goes through while the prompt is open.
  bool otherGotThrough = returnsWithin(std::chrono::seconds(2), [&] {
    CredentialGate other{gate.dir};
    EXPECT_TRUE(other.snapshot(Context()).err.ok());
  });
  EXPECT_TRUE(otherGotThrough) << "the lock file is held while the prompt is open";

  auto start = std::chrono::steady_clock::now();
  stop.request_stop();
  bool ended = disconnect.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "still waiting a second after the cancel";
  if (!ended) dismiss(id);
  // Cancelled before the lock was taken: the key and the generation stay.
  EXPECT_EQ(disconnect.get().err, errContextCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(1) + std::chrono::milliseconds(500));
  EXPECT_EQ(gate.snapshot(Context()).value, Generation{});
}

// A Secret Service that asks the user before a client reads an item it
// did not make and before it deletes one (KeePassXC's defaults; its
// confirmations on under tests/keyring/with_keepassxc.sh --confirm, which
// sets STRIDEMARK_TEST_KEYRING_CONFIRMS=1). Each case runs against a
// service of its own: a deletion it asks about cannot be cleaned up.
class ConfirmingKeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* on = getenv("STRIDEMARK_TEST_KEYRING_CONFIRMS");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "needs with_keepassxc.sh --confirm";
  }
  // The access prompt's window once it shows (waits up to 15 s).
  static std::string awaitAccessPrompt() {
    for (int i = 0; i < 150; i++) {
      std::optional<std::string> id = runCapture(
          "xdotool search --onlyvisible --name 'Access Request' 2>/dev/null | head -n 1");
      if (id && !id->empty()) {
        if (id->back() == '\n') id->pop_back();
        return *id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  static void press(const std::string& id, const std::string& key) {
    (void)!system(("xdotool windowfocus --sync " + id + " key --window " + id + " " + key +
                   " >/dev/null 2>&1")
                      .c_str());
  }
  static void storeAsOther(const std::string& secret) {
    ASSERT_TRUE(secretTool(std::string("store --label=x ") + kAttributes, secret));
  }
};

// Before the read, outside any lock, the service asks; allowed, the key
// is read, and the save replaces that item in place.
TEST_F(ConfirmingKeyringTest, AllowedAccessLetsTheReadThrough) {
  storeAsOther("from-other");
  auto read = std::async(std::launch::async, [] { return readSavedKey(Context()); });
  std::string id = awaitAccessPrompt();
  ASSERT_FALSE(id.empty()) << "no access prompt";
  press(id, "Return");
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(read.get().value, "from-other");
  EXPECT_TRUE(storeKey(Context(), "ours").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "ours");
  EXPECT_EQ(countItems(), 1);
}

// Denied, the read fails with the credential store's message.
TEST_F(ConfirmingKeyringTest, DeniedAccessFailsTheRead) {
  storeAsOther("from-other");
  auto read = std::async(std::launch::async, [] { return readSavedKey(Context()); });
  std::string id = awaitAccessPrompt();
  ASSERT_FALSE(id.empty()) << "no access prompt";
  press(id, "Escape");
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(read.get().err.text(), kOpenFailed);
}

// Under the gate nothing asks: a removal of an item this client may not
// touch yet fails at once and the key stays, until the preparation made
// before the gate has the user allow it.
TEST_F(ConfirmingKeyringTest, RemovalAfterAllowedAccess) {
  storeAsOther("from-other");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(removeKey(Context()).text(), kRemoveFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(countItems(), 1);

  auto prepared = std::async(std::launch::async, [] { prepareKeyChange(Context()); });
  std::string id = awaitAccessPrompt();
  ASSERT_FALSE(id.empty()) << "no access prompt";
  press(id, "Return");
  ASSERT_EQ(prepared.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
}

// A Secret Service that asks before it deletes (KeePassXC does by default):
// tests/fake_secret_service, whose Delete answers with a prompt that a user
// would dismiss three seconds later. The gate's lock is held while the
// prompt runs, so it runs only as long as a prompt that asks nobody takes
// (two seconds), and is then dismissed; libsecret would wait for the user
// and count a dismissed prompt as deleted.
class PromptingSecretServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* on = getenv("STRIDEMARK_TEST_FAKE_SECRET_SERVICE");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "needs tests/fake_secret_service";
  }
  // How many times a client ran the service's prompt.
  static std::string prompted() {
    return runCapture(
               "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
               "/org/freedesktop/secrets org.stridemark.FakeSecretService.Prompted")
        .value_or("no answer");
  }
};

TEST_F(PromptingSecretServiceTest, ADeletionThatWouldAskIsNotDisconnected) {
  ASSERT_EQ(readSavedKey(Context()).value, "saved-in-fake");
  test::TempDir tmp{"prompting-service"};
  DesktopConnection conn{CredentialGate{(tmp.path / "gate").string()},
                         [](const Context&) -> Result<std::string> { return std::string(); },
                         [](const Context&) -> Result<bool> { return true; },
                         storeKey,
                         removeKey,
                         prepareKeyChange};
  auto start = std::chrono::steady_clock::now();
  Result<std::string> r = conn.disconnect(Context());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900))
      << "waited for the user";
  EXPECT_EQ(r.err.text(), kRemoveFailed);
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(prompted(), "   uint32 1\n");
  EXPECT_EQ(readSavedKey(Context()).value, "saved-in-fake");
}

// A locked collection that names none of its items until it is unlocked,
// whose search waits for the service's own unlock window (KeePassXC's
// databases): tests/fake_secret_service --hiding, where no one answers
// that window, and an unlock prompt, once run, is dismissed three seconds
// later. What runs under the gate fails at once, asks nothing and searches
// nothing; a read asks to unlock the collection first, and fails when
// that is dismissed (it may hold the key).
TEST(HidingSecretServiceTest, NothingIsSearchedWhileTheCollectionIsLocked) {
  const char* on = getenv("STRIDEMARK_TEST_FAKE_SECRET_SERVICE");
  if (!on || std::string(on) != "hiding") {
    GTEST_SKIP() << "needs tests/fake_secret_service --hiding";
  }
  auto count = [](const char* method) {
    return runCapture(
               "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
               "/org/freedesktop/secrets org.stridemark.FakeSecretService." +
               std::string(method))
        .value_or("no answer");
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(removeKey(Context()).text(), kRemoveFailed);
  EXPECT_EQ(storeKey(Context(), "k3y").text(), keystore_contract::kSaveFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(count("Prompted"), "   uint32 0\n");

  EXPECT_EQ(readSavedKey(Context()).err.text(), kOpenFailed);
  EXPECT_EQ(count("Prompted"), "   uint32 1\n");
  EXPECT_EQ(count("Searched"), "   uint32 0\n");
}

// A service that refuses the first session a client opens, as kwalletd 5
// refuses a few in a thousand (tests/fake_secret_service
// --refuse-first-session): the read is made again in a new session, and
// gets the key.
TEST(RefusingSecretServiceTest, ARefusedSessionIsOpenedAgain) {
  const char* on = getenv("STRIDEMARK_TEST_FAKE_SECRET_SERVICE");
  if (!on || std::string(on) != "refusing") {
    GTEST_SKIP() << "needs tests/fake_secret_service --refuse-first-session";
  }
  Result<std::string> got = readSavedKey(Context());
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "saved-in-fake");
  std::optional<std::string> sessions = runCapture(
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
      "/org/freedesktop/secrets org.stridemark.FakeSecretService.Sessions");
  EXPECT_NE(sessions.value_or("   uint32 0\n"), "   uint32 1\n") << "no session was opened again";
}

bool secretServiceRunning() {
  return system(
             "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
             "grep -q 'boolean true'") == 0;
}

// A session bus with no Secret Service on it and none it could start
// (tests/keyring/with_bus.sh): every operation fails at once with its
// message, and nothing waits for a service to appear.
TEST(NoSecretServiceTest, EveryOperationFailsAtOnce) {
  if (!envIs("STRIDEMARK_TEST_NO_SECRET_SERVICE"))
    GTEST_SKIP() << "needs tests/keyring/with_bus.sh";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readSavedKey(Context()).err.text(), kOpenFailed);
  prepareKeyChange(Context());
  EXPECT_EQ(storeKey(Context(), "k3y").text(), keystore_contract::kSaveFailed);
  EXPECT_EQ(removeKey(Context()).text(), kRemoveFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(secretServiceRunning());
}

// No Secret Service is running, and the bus starts one when a client asks
// (tests/keyring/with_bus.sh --activate): the first read already gets its
// answer, and the service then keeps what is saved.
TEST(ActivatedSecretServiceTest, FirstReadStartsTheService) {
  if (!envIs("STRIDEMARK_TEST_BUS_ACTIVATES")) GTEST_SKIP() << "needs with_bus.sh --activate";
  ASSERT_FALSE(secretServiceRunning());
  Result<std::string> first = readSavedKey(Context());
  EXPECT_TRUE(first.err.ok()) << first.err.text();
  EXPECT_EQ(first.value, "");
  EXPECT_TRUE(secretServiceRunning());
  prepareKeyChange(Context());
  ASSERT_TRUE(storeKey(Context(), "k3y").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "k3y");
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countItems(), 0);
}

// Without a session bus to talk to every primitive fails at once, rather
// than launching a bus of its own; no keyring is touched.
TEST(SecretServiceUnreachableTest, NoSessionBus) {
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  std::string secret, entry;
  EXPECT_EQ(systemCredentialStore().read(Context(), secret, entry),
            CredentialStore::ReadStatus::Failed);
  EXPECT_FALSE(systemCredentialStore().write(Context(), "k3y"));
  EXPECT_FALSE(
      systemCredentialStore().erase(Context(), "/org/freedesktop/secrets/collection/login/1"));
  EXPECT_EQ(readSavedKey(Context()).err.text(), kOpenFailed);
}

}  // namespace
}  // namespace stridemark
