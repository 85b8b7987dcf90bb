/*
 * Tests the three key-store operations against an in-memory CredentialStore whose primitives
 * record every call, its context and each written secret, and fail when the fake's flags ask. Each
 * table-driven test sets up the fake, runs one operation, then checks the error text, the exact
 * sequence of primitive calls and what stays saved. The call sequences pin the order the logic
 * keeps: a read unlocks before looking up, a store writes and then reads back without unlocking,
 * and a removal alternates look-up and erase until the look-up reports the entry absent. Further
 * tests cover the size limit, byte fidelity and the bound on repeated removals.
 */
#include "credentials/keystore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace stridemark {
namespace {

// The texts are compared verbatim, so a changed message in the store logic has to change here too.
constexpr char kOpenFailed[] = "Could not open the operating system credential store.";
constexpr char kSaveFailed[] = "Could not save the key in your operating system credential store.";
constexpr char kVerifyFailed[] =
    "Could not verify the saved key in your operating system credential store.";
constexpr char kRemoveFailed[] =
    "Could not remove the saved Garmin key from the operating system credential store.";

// An in-memory store that records each primitive call and fails on demand.
struct FakeStore {
  // While set, read reports Found under the name "entry-as-found" before anything in `more` is
  // looked at.
  std::optional<std::string> saved;  // the entry's secret; nullopt when absent
  bool readFails = false;
  bool writeFails = false;
  bool eraseFails = false;
  // Another program's change right after our write: a new secret, or the
  // entry's removal when `vanishAfterWrite`.
  std::optional<std::string> otherWriteAfterWrite;
  // Applied after otherWriteAfterWrite in write, so with both set the entry ends up absent.
  bool vanishAfterWrite = false;
  // More matching entries (another collection), read once `saved` is gone;
  // locked ones read as a failure.
  std::vector<std::string> more;
  // Only matters once `saved` is gone and `more` is not empty: read then reports Failed instead of
  // naming the last element.
  bool moreLocked = false;

  // "unlock read", "unlock change", "read", "write", "erase <entry>"
  std::vector<std::string> calls;
  // Filled even when writeFails is set, so a test can check what the logic tried to write.
  std::vector<std::string> written;      // each secret handed to write
  // Addresses, so tests check that the caller's very Context object reached the primitive, not a
  // copy.
  std::vector<const Context*> contexts;  // the context of each call

  // The lambdas capture `this`: the returned store must not outlive the fake, and fields changed
  // after this call still steer the primitives.
  CredentialStore store() {
    return CredentialStore{
        [this](const Context& ctx, bool forChange) {
          calls.push_back(forChange ? "unlock change" : "unlock read");
          contexts.push_back(&ctx);
        },
        [this](const Context& ctx, std::string& secret, std::string& entry) {
          calls.push_back("read");
          contexts.push_back(&ctx);
          if (readFails) return CredentialStore::ReadStatus::Failed;
          if (saved) {
            secret = *saved;
            entry = "entry-as-found";
            return CredentialStore::ReadStatus::Found;
          }
          // Order of answers: failure flag, then `saved`, then `more` from the back; with more
          // {"old", "older"} the first read gives "older" as "entry-2", and after its erase the
          // next gives "old" as "entry-1".
          if (more.empty()) return CredentialStore::ReadStatus::Absent;
          if (moreLocked) return CredentialStore::ReadStatus::Failed;
          secret = more.back();
          entry = "entry-" + std::to_string(more.size());
          return CredentialStore::ReadStatus::Found;
        },
        [this](const Context& ctx, std::string_view secret) {
          contexts.push_back(&ctx);
          calls.push_back("write");
          written.emplace_back(secret);
          if (writeFails) return false;
          saved = std::string(secret);
          // The caller's secret is stored first and then overwritten, so the read-back sees the
          // other program's value.
          if (otherWriteAfterWrite) saved = otherWriteAfterWrite;
          if (vanishAfterWrite) saved.reset();
          return true;
        },
        [this](const Context& ctx, const std::string& entry) {
          calls.push_back("erase " + entry);
          contexts.push_back(&ctx);
          if (eraseFails) return false;
          // Succeeds only for the name the current state would read; a stale name, including one
          // for an entry already gone, returns false as the real primitive does.
          if (entry == "entry-as-found" && saved) {
            saved.reset();
            return true;
          }
          if (!more.empty() && entry == "entry-" + std::to_string(more.size())) {
            more.pop_back();
            return true;
          }
          return false;
        },
    };
  }
};

using Calls = std::vector<std::string>;

TEST(ReadSavedKeyTest, MapsTheStoreAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    bool readFails;
    std::string wantKey;
    const char* wantErr;
  };
  // Built with an explicit length so the embedded NUL survives; the read must return all 7 bytes
  // as they are.
  const std::string bytes("a\0b\x80\xff \n", 7);  // no trimming, no decoding
  // An empty secret reads back as "" with no error, the same value an absent entry gives.
  const Case cases[] = {
      {"absent", std::nullopt, false, "", ""},       {"found", "k3y", false, "k3y", ""},
      {"empty secret", "", false, "", ""},           {"raw bytes", bytes, false, bytes, ""},
      {"store fails", "k3y", true, "", kOpenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore fake;
    fake.saved = c.saved;
    fake.readFails = c.readFails;
    Context ctx;
    Result<std::string> got = readSavedKeyFrom(fake.store(), ctx);
    // Compared on success too, where an empty wantErr requires empty error text.
    EXPECT_EQ(got.err.text(), c.wantErr);
    if (got.err.ok()) {
      EXPECT_EQ(got.value, c.wantKey);
    }
    // A read may unlock first: it runs outside the gate.
    EXPECT_EQ(fake.calls, (Calls{"unlock read", "read"}));
    // Both calls get the caller's context, so cancelling it reaches the unlock prompt and the
    // look-up.
    EXPECT_EQ(fake.contexts, (std::vector<const Context*>{&ctx, &ctx}));
  }
}

TEST(StoreKeyTest, WritesThenVerifies) {
  const std::string key = "SECRET-KEY-123";
  struct Case {
    const char* name;
    void (*setUp)(FakeStore&);
    const char* wantErr;
    Calls wantCalls;
    std::optional<std::string> wantSaved;
  };
  const Case cases[] = {
      {"written and read back", [](FakeStore&) {}, "", {"write", "read"}, key},
      {"replaces an entry", [](FakeStore& f) { f.saved = "old"; }, "", {"write", "read"}, key},
      {"write refused",
       [](FakeStore& f) {
         // A refused write leaves the earlier secret in place and ends the operation before any
         // read-back.
         f.saved = "old";
         f.writeFails = true;
       },
       kSaveFailed,
       {"write"},
       "old"},
      {"read-back fails",
       [](FakeStore& f) { f.readFails = true; },
       kVerifyFailed,
       {"write", "read"},
       key},
      // Another program's value stays: no rollback.
      {"changed before the read-back",
       [](FakeStore& f) { f.otherWriteAfterWrite = "theirs"; },
       kVerifyFailed,
       {"write", "read"},
       "theirs"},
      {"changed to a longer value",
       [](FakeStore& f) { f.otherWriteAfterWrite = "SECRET-KEY-1234"; },
       kVerifyFailed,
       {"write", "read"},
       "SECRET-KEY-1234"},
      {"vanished before the read-back",
       [](FakeStore& f) { f.vanishAfterWrite = true; },
       kVerifyFailed,
       {"write", "read"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore fake;
    c.setUp(fake);
    Error err = storeKeyIn(fake.store(), Context(), key);
    EXPECT_EQ(err.text(), c.wantErr);
    // No error text may contain the key, on success or failure.
    EXPECT_EQ(err.text().find(key), std::string::npos);
    // No unlock: this runs under the gate's lock.
    EXPECT_EQ(fake.calls, c.wantCalls);
    EXPECT_EQ(fake.saved, c.wantSaved);
    if (!fake.written.empty()) {
      // The first write must carry the key exactly, whatever happened afterwards.
      EXPECT_EQ(fake.written[0], key);
    }
  }
}

TEST(StoreKeyTest, SizeLimit) {
  FakeStore fake;
  // 2560 bytes, the limit itself, is accepted; one byte more must be refused.
  const std::string longest(2560, 'k');
  EXPECT_TRUE(storeKeyIn(fake.store(), Context(), longest).ok());
  EXPECT_EQ(fake.written, std::vector<std::string>{longest});

  FakeStore untouched;
  Error err = storeKeyIn(untouched.store(), Context(), std::string(2561, 'k'));
  EXPECT_EQ(err.text(), kSaveFailed);
  // The size check comes before any primitive, so not even the unlock or the write is called.
  EXPECT_TRUE(untouched.calls.empty());
}

TEST(StoreKeyTest, BytesReachTheStoreUnchanged) {
  FakeStore fake;
  // Length given explicitly so the NUL and the high bytes stay in the 6-byte key.
  const std::string key("\x01 x\0y\xfe", 6);
  EXPECT_TRUE(storeKeyIn(fake.store(), Context(), key).ok());
  EXPECT_EQ(fake.written, std::vector<std::string>{key});
}

// Every matching entry goes, one after another, until the look-up finds
// none; no unlock, as this runs under the gate's lock.
TEST(RemoveKeyTest, DeletesEveryEntryTheReadFinds) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    std::vector<std::string> more;
    bool moreLocked;
    bool readFails;
    bool eraseFails;
    const char* wantErr;
    Calls wantCalls;
  };
  // One look-up, one erase of the name it returned, and a final look-up whose Absent ends the
  // loop.
  const Calls deleted = {"read", "erase entry-as-found", "read"};
  // "two more entries" traces as: saved found and erased, then "older" as entry-2, then "old" as
  // entry-1, then Absent; "another entry stays locked" stops with a failure when the second
  // look-up reports Failed.
  const Case cases[] = {
      {"absent counts as removed", std::nullopt, {}, false, false, false, "", {"read"}},
      {"deleted", "k3y", {}, false, false, false, "", deleted},
      {"empty secret is deleted too", "", {}, false, false, false, "", deleted},
      {"look-up fails", "k3y", {}, false, true, false, kRemoveFailed, {"read"}},
      {"deletion fails",
       "k3y",
       {},
       false,
       false,
       true,
       kRemoveFailed,
       {"read", "erase entry-as-found"}},
      {"two more entries",
       "k3y",
       {"old", "older"},
       false,
       false,
       false,
       "",
       {"read", "erase entry-as-found", "read", "erase entry-2", "read", "erase entry-1", "read"}},
      {"another entry stays locked",
       "k3y",
       {"old"},
       true,
       false,
       false,
       kRemoveFailed,
       {"read", "erase entry-as-found", "read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore fake;
    fake.saved = c.saved;
    fake.more = c.more;
    fake.moreLocked = c.moreLocked;
    fake.readFails = c.readFails;
    fake.eraseFails = c.eraseFails;
    Context ctx;
    EXPECT_EQ(removeKeyFrom(fake.store(), ctx).text(), c.wantErr);
    EXPECT_EQ(fake.calls, c.wantCalls);
    // Every primitive call, however many the loop makes, must carry the caller's context.
    for (const Context* got : fake.contexts) EXPECT_EQ(got, &ctx);
  }
}

// An entry that another program writes back as fast as it is deleted:
// the removal gives up rather than loop for good.
TEST(RemoveKeyTest, GivesUpOnAnEntryThatKeepsComingBack) {
  FakeStore fake;
  fake.saved = "k3y";
  CredentialStore store = fake.store();
  auto erase = store.erase;
  int erased = 0;
  // Wraps the real erase and re-saves a secret after each call, so every look-up finds an entry
  // again.
  store.erase = [&](const Context& ctx, const std::string& entry) {
    bool ok = erase(ctx, entry);
    fake.saved = "again";
    ++erased;
    return ok;
  };
  EXPECT_EQ(removeKeyFrom(store, Context()).text(), kRemoveFailed);
  // More than one erase shows the removal retried; fewer than 100 shows it stops by itself.
  EXPECT_GT(erased, 1);
  EXPECT_LT(erased, 100);
}

// The entry vanishing between the look-up and the deletion is a failure,
// like any other failed deletion.
TEST(RemoveKeyTest, VanishedBeforeTheDeletion) {
  FakeStore fake;
  fake.saved = "k3y";
  CredentialStore store = fake.store();
  auto erase = store.erase;
  store.erase = [&](const Context& ctx, const std::string& entry) {
    // Clearing `saved` first makes the real erase return false, and the removal must report that
    // rather than count the entry as removed.
    fake.saved.reset();
    return erase(ctx, entry);
  };
  EXPECT_EQ(removeKeyFrom(store, Context()).text(), kRemoveFailed);
}

}  // namespace
}  // namespace stridemark
