// The Credential Manager store against the real one. These tests write the
// shared entry, so they run only where the store is throwaway (a scratch
// Wine prefix) and the runner sets STRIDEMARK_TEST_KEYRING=1.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <cstdlib>
#include <string>

#include "credentials/keystore.h"

namespace stridemark {
namespace {

constexpr wchar_t kTarget[] = L"Stridemark Desktop:personal-api-key";
constexpr char kSaveFailed[] = "Could not save the key in your operating system credential store.";
constexpr char kVerifyFailed[] =
    "Could not verify the saved key in your operating system credential store.";

bool keyringEnabled() {
  const char* v = std::getenv("STRIDEMARK_TEST_KEYRING");
  return v && std::string(v) == "1";
}

// Generic credentials whose target name starts with the service name.
int countEntries() {
  DWORD count = 0;
  PCREDENTIALW* creds = nullptr;
  if (!CredEnumerateW(L"Stridemark Desktop*", 0, &count, &creds)) return 0;
  int n = 0;
  for (DWORD i = 0; i < count; i++) n += creds[i]->Type == CRED_TYPE_GENERIC;
  CredFree(creds);
  return n;
}

// Writes the entry as some other tool might: its own user name, comment,
// attribute and blob.
bool writeAsOtherTool(const void* blob, DWORD size) {
  wchar_t user[] = L"someone-else";
  wchar_t comment[] = L"written by another tool";
  wchar_t keyword[] = L"origin";
  BYTE value[] = {'x'};
  CREDENTIAL_ATTRIBUTEW attribute = {keyword, 0, sizeof value, value};
  CREDENTIALW cred = {};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<wchar_t*>(kTarget);
  cred.Comment = comment;
  cred.CredentialBlobSize = size;
  cred.CredentialBlob = static_cast<BYTE*>(const_cast<void*>(blob));
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.AttributeCount = 1;
  cred.Attributes = &attribute;
  cred.UserName = user;
  return CredWriteW(&cred, 0) != FALSE;
}

bool emptyText(const wchar_t* s) { return s == nullptr || *s == L'\0'; }

class CredentialManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!keyringEnabled()) GTEST_SKIP() << "needs a throwaway store, STRIDEMARK_TEST_KEYRING=1";
    CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0);
  }
  void TearDown() override {
    if (keyringEnabled()) CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0);
  }
};

TEST_F(CredentialManagerTest, AbsentEntry) {
  Result<std::string> got = readSavedKey(Context());
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "");
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countEntries(), 0);
}

TEST_F(CredentialManagerTest, StoredRecordHasTheSharedForm) {
  const std::string key = "Abc-123_xyz~!";
  ASSERT_TRUE(storeKey(Context(), key).ok());
  EXPECT_EQ(readSavedKey(Context()).value, key);

  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(cred->Type, DWORD{CRED_TYPE_GENERIC});
  EXPECT_EQ(std::wstring(cred->TargetName), kTarget);
  EXPECT_EQ(std::wstring(cred->UserName), L"personal-api-key");
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
      key);  // 8-bit, not UTF-16
  EXPECT_EQ(cred->Persist, DWORD{CRED_PERSIST_LOCAL_MACHINE});
  EXPECT_TRUE(emptyText(cred->Comment));
  EXPECT_TRUE(emptyText(cred->TargetAlias));
  EXPECT_EQ(cred->Flags, DWORD{0});
  EXPECT_EQ(cred->AttributeCount, DWORD{0});
  CredFree(cred);

  ASSERT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countEntries(), 0);
  EXPECT_EQ(readSavedKey(Context()).value, "");
}

TEST_F(CredentialManagerTest, ReplaceKeepsOneEntry) {
  ASSERT_TRUE(storeKey(Context(), "first-key").ok());
  ASSERT_TRUE(storeKey(Context(), "second").ok());
  EXPECT_EQ(readSavedKey(Context()).value, "second");
  EXPECT_EQ(countEntries(), 1);
}

TEST_F(CredentialManagerTest, SizeLimit) {
  std::string longest(2560, ' ');
  for (size_t i = 0; i < longest.size(); i++) longest[i] = static_cast<char>(33 + i % 94);
  ASSERT_TRUE(storeKey(Context(), longest).ok());
  EXPECT_EQ(readSavedKey(Context()).value, longest);

  EXPECT_EQ(storeKey(Context(), longest + "x").text(), kSaveFailed);
  EXPECT_EQ(readSavedKey(Context()).value, longest);
  EXPECT_EQ(countEntries(), 1);
}

TEST_F(CredentialManagerTest, BytesRoundTripExactly) {
  std::string key;
  for (int b = 0; b < 256; b++) key.push_back(static_cast<char>(b));
  ASSERT_TRUE(storeKey(Context(), key).ok());
  EXPECT_EQ(readSavedKey(Context()).value, key);
}

TEST_F(CredentialManagerTest, EmptySecretReadsAsNoKey) {
  ASSERT_TRUE(systemCredentialStore().write(Context(), ""));
  Result<std::string> got = readSavedKey(Context());
  EXPECT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.value, "");
  EXPECT_EQ(countEntries(), 1);
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countEntries(), 0);
}

// Found by target name and type alone; a UTF-16 secret reads as raw bytes.
TEST_F(CredentialManagerTest, FindsAnEntryAnotherToolWrote) {
  const wchar_t wide[] = L"ab";
  ASSERT_TRUE(writeAsOtherTool(wide, 4));
  EXPECT_EQ(readSavedKey(Context()).value, std::string("a\0b\0", 4));
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countEntries(), 0);
}

// Another tool changes the entry between the write and the read-back: the
// verify error, and its value stays.
TEST_F(CredentialManagerTest, ChangedBeforeTheReadBack) {
  CredentialStore store = systemCredentialStore();
  store.write = [](const Context&, std::string_view secret) {
    return systemCredentialStore().write(Context(), secret) && writeAsOtherTool("theirs", 6);
  };
  EXPECT_EQ(storeKeyIn(store, Context(), "mine").text(), kVerifyFailed);
  EXPECT_EQ(readSavedKey(Context()).value, "theirs");
  EXPECT_EQ(countEntries(), 1);
}

TEST_F(CredentialManagerTest, DeletingAVanishedEntryFails) {
  ASSERT_TRUE(storeKey(Context(), "k3y").ok());
  std::string secret, entry;
  ASSERT_EQ(systemCredentialStore().read(Context(), secret, entry),
            CredentialStore::ReadStatus::Found);
  EXPECT_TRUE(systemCredentialStore().erase(Context(), entry));
  EXPECT_FALSE(systemCredentialStore().erase(Context(), entry));
}

}  // namespace
}  // namespace stridemark
