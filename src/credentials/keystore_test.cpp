#include "credentials/keystore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace stridemark {
namespace {

constexpr char kOpenFailed[] = "Could not open the operating system credential store.";
constexpr char kSaveFailed[] = "Could not save the key in your operating system credential store.";
constexpr char kVerifyFailed[] =
    "Could not verify the saved key in your operating system credential store.";
constexpr char kRemoveFailed[] =
    "Could not remove the saved Garmin key from the operating system credential store.";

// An in-memory store that records each primitive call and fails on demand.
struct FakeStore {
  std::optional<std::string> saved;  // the entry's secret; nullopt when absent
  bool readFails = false;
  bool writeFails = false;
  bool eraseFails = false;
  // Another program's change right after our write: a new secret, or the
  // entry's removal when `vanishAfterWrite`.
  std::optional<std::string> otherWriteAfterWrite;
  bool vanishAfterWrite = false;

  std::vector<std::string> calls;    // "read", "write", "erase <entry>"
  std::vector<std::string> written;  // each secret handed to write

  CredentialStore store() {
    return CredentialStore{
        [this](std::string& secret, std::string& entry) {
          calls.push_back("read");
          if (readFails) return CredentialStore::ReadStatus::Failed;
          if (!saved) return CredentialStore::ReadStatus::Absent;
          secret = *saved;
          entry = "entry-as-found";
          return CredentialStore::ReadStatus::Found;
        },
        [this](std::string_view secret) {
          calls.push_back("write");
          written.emplace_back(secret);
          if (writeFails) return false;
          saved = std::string(secret);
          if (otherWriteAfterWrite) saved = otherWriteAfterWrite;
          if (vanishAfterWrite) saved.reset();
          return true;
        },
        [this](const std::string& entry) {
          calls.push_back("erase " + entry);
          if (eraseFails || !saved) return false;
          saved.reset();
          return true;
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
  const std::string bytes("a\0b\x80\xff \n", 7);  // no trimming, no decoding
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
    Result<std::string> got = readSavedKeyFrom(fake.store());
    EXPECT_EQ(got.err.text(), c.wantErr);
    if (got.err.ok()) {
      EXPECT_EQ(got.value, c.wantKey);
    }
    EXPECT_EQ(fake.calls, Calls{"read"});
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
    Error err = storeKeyIn(fake.store(), key);
    EXPECT_EQ(err.text(), c.wantErr);
    EXPECT_EQ(err.text().find(key), std::string::npos);
    EXPECT_EQ(fake.calls, c.wantCalls);
    EXPECT_EQ(fake.saved, c.wantSaved);
    if (!fake.written.empty()) {
      EXPECT_EQ(fake.written[0], key);
    }
  }
}

TEST(StoreKeyTest, SizeLimit) {
  FakeStore fake;
  const std::string longest(2560, 'k');
  EXPECT_TRUE(storeKeyIn(fake.store(), longest).ok());
  EXPECT_EQ(fake.written, std::vector<std::string>{longest});

  FakeStore untouched;
  Error err = storeKeyIn(untouched.store(), std::string(2561, 'k'));
  EXPECT_EQ(err.text(), kSaveFailed);
  EXPECT_TRUE(untouched.calls.empty());
}

TEST(StoreKeyTest, BytesReachTheStoreUnchanged) {
  FakeStore fake;
  const std::string key("\x01 x\0y\xfe", 6);
  EXPECT_TRUE(storeKeyIn(fake.store(), key).ok());
  EXPECT_EQ(fake.written, std::vector<std::string>{key});
}

TEST(RemoveKeyTest, DeletesWhatTheReadFound) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    bool readFails;
    bool eraseFails;
    const char* wantErr;
    Calls wantCalls;
  };
  const Case cases[] = {
      {"absent counts as removed", std::nullopt, false, false, "", {"read"}},
      {"deleted", "k3y", false, false, "", {"read", "erase entry-as-found"}},
      {"empty secret is deleted too", "", false, false, "", {"read", "erase entry-as-found"}},
      {"look-up fails", "k3y", true, false, kRemoveFailed, {"read"}},
      {"deletion fails", "k3y", false, true, kRemoveFailed, {"read", "erase entry-as-found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore fake;
    fake.saved = c.saved;
    fake.readFails = c.readFails;
    fake.eraseFails = c.eraseFails;
    EXPECT_EQ(removeKeyFrom(fake.store()).text(), c.wantErr);
    EXPECT_EQ(fake.calls, c.wantCalls);
  }
}

// The entry vanishing between the look-up and the deletion is a failure,
// like any other failed deletion.
TEST(RemoveKeyTest, VanishedBeforeTheDeletion) {
  FakeStore fake;
  fake.saved = "k3y";
  CredentialStore store = fake.store();
  auto erase = store.erase;
  store.erase = [&](const std::string& entry) {
    fake.saved.reset();
    return erase(entry);
  };
  EXPECT_EQ(removeKeyFrom(store).text(), kRemoveFailed);
}

TEST(KeystoreErrorTest, EachFailureIsAFreshValue) {
  FakeStore fake;
  fake.readFails = true;
  Result<std::string> a = readSavedKeyFrom(fake.store());
  Result<std::string> b = readSavedKeyFrom(fake.store());
  EXPECT_TRUE(a.err);
  EXPECT_FALSE(a.err == b.err);
}

}  // namespace
}  // namespace stridemark
