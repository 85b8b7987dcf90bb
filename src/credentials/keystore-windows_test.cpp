// The Credential Manager store against the real one. These tests write the
// shared entry, so they run only where the store is throwaway (a scratch
// Wine prefix) and the runner sets STRIDEMARK_TEST_KEYRING=1.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "credentials/keystore.h"
#include "support/environment.h"
#include "support/keystore_contract.h"

namespace stridemark {
namespace {

// The Credential Manager of a throwaway Wine prefix (ctest
// keystore_credential_manager), never a user's own.
TEST_ENVIRONMENT(CredentialManagerTest, keyring);

constexpr wchar_t kTarget[] = L"Stridemark Desktop:personal-api-key";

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
  static keystore_contract::StoreProbe probe() {
    return {countEntries, [](std::string_view secret) {
              return writeAsOtherTool(secret.data(), static_cast<DWORD>(secret.size()));
            }};
  }
};

TEST_F(CredentialManagerTest, AbsentEntry) { keystore_contract::absentEntry(probe()); }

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
  keystore_contract::replaceKeepsOneEntry(probe());
}

TEST_F(CredentialManagerTest, SizeLimit) { keystore_contract::sizeLimit(probe()); }

TEST_F(CredentialManagerTest, BytesRoundTripExactly) { keystore_contract::bytesRoundTripExactly(); }

TEST_F(CredentialManagerTest, EmptySecretReadsAsNoKey) {
  keystore_contract::emptySecretReadsAsNoKey(probe());
}

// Found by target name and type alone; a UTF-16 secret reads as raw bytes.
TEST_F(CredentialManagerTest, FindsAnEntryAnotherToolWrote) {
  const wchar_t wide[] = L"ab";
  ASSERT_TRUE(writeAsOtherTool(wide, 4));
  EXPECT_EQ(readSavedKey(Context()).value, std::string("a\0b\0", 4));
  EXPECT_TRUE(removeKey(Context()).ok());
  EXPECT_EQ(countEntries(), 0);
}

TEST_F(CredentialManagerTest, ChangedBeforeTheReadBack) {
  keystore_contract::changedBeforeTheReadBack(probe());
}

TEST_F(CredentialManagerTest, DeletingAVanishedEntryFails) {
  keystore_contract::deletingAVanishedEntryFails();
}

}  // namespace
}  // namespace stridemark
