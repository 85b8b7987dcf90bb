// What every platform's credential store must do, written once and run by
// each platform's test file against its real store (keystore-*_test.cpp):
//
//   TEST_F(SecretServiceTest, AbsentEntry) { keystore_contract::absentEntry(probe()); }
//
// The probe reaches the real store around the program's own calls: how many
// entries of ours it holds, and a write of our entry as another program
// would make it. Every case starts and ends with no entry of ours.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "credentials/keystore.h"

namespace stridemark::keystore_contract {

struct StoreProbe {
  std::function<int()> countEntries;
  // Saves the secret in our entry as another program would; false on failure.
  std::function<bool(std::string_view)> writeAsOther;
};

inline constexpr char kSaveFailed[] =
    "Could not save the key in your operating system credential store.";
inline constexpr char kVerifyFailed[] =
    "Could not verify the saved key in your operating system credential store.";

inline void absentEntry(const StoreProbe& store) {
  Result<std::string> got = readSavedKey(Context());
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "");
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(store.countEntries(), 0);
}

inline void replaceKeepsOneEntry(const StoreProbe& store) {
  ASSERT_TRUE(storeKey(Context(), "first-key").ok());
  ASSERT_TRUE(storeKey(Context(), "second").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "second");
  EXPECT_EQ(store.countEntries(), 1);
}

// 2560 bytes are kept; one more is refused and the saved key stays.
inline void sizeLimit(const StoreProbe& store) {
  std::string longest(2560, ' ');
  for (size_t i = 0; i < longest.size(); i++) longest[i] = static_cast<char>(33 + i % 94);
  ASSERT_TRUE(storeKey(Context(), longest).ok());
  EXPECT_EQ(readSavedKey(Context()).value, longest);

  EXPECT_EQ(storeKey(Context(), longest + "x").text(), kSaveFailed);
  EXPECT_EQ(readSavedKey(Context()).value, longest);
  EXPECT_EQ(store.countEntries(), 1);
}

inline void bytesRoundTripExactly() {
  std::string key;
  for (int b = 0; b < 256; b++) key.push_back(static_cast<char>(b));
  ASSERT_TRUE(storeKey(Context(), key).ok());
  EXPECT_EQ(readSavedKey(Context()).value, key);
}

// An empty secret is still an entry, and removing deletes it.
inline void emptySecretReadsAsNoKey(const StoreProbe& store) {
  ASSERT_TRUE(systemCredentialStore().write(Context(), ""));
  Result<std::string> got = readSavedKey(Context());
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "");
  EXPECT_EQ(store.countEntries(), 1);
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(store.countEntries(), 0);
}

// Another program changes the entry between the write and the read-back:
// the verify error, and its value stays.
inline void changedBeforeTheReadBack(const StoreProbe& store) {
  CredentialStore changing = systemCredentialStore();
  changing.write = [&store](const Context&, std::string_view secret) {
    return systemCredentialStore().write(Context(), secret) && store.writeAsOther("theirs");
  };
  EXPECT_EQ(storeKeyIn(changing, Context(), "mine").text(), kVerifyFailed);
  EXPECT_EQ(readSavedKey(Context()).value, "theirs");
  EXPECT_EQ(store.countEntries(), 1);
}

inline void deletingAVanishedEntryFails() {
  ASSERT_TRUE(storeKey(Context(), "k3y").ok());
  std::string secret, entry;
  ASSERT_EQ(systemCredentialStore().read(Context(), secret, entry),
            CredentialStore::ReadStatus::Found);
  EXPECT_TRUE(systemCredentialStore().erase(Context(), entry));
  EXPECT_FALSE(systemCredentialStore().erase(Context(), entry));
}

}  // namespace stridemark::keystore_contract
