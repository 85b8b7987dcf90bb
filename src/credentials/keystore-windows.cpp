// The entry as a generic credential in Windows Credential Manager. Every copy
// of the program, and any other tool that knows the target name, reads and
// writes this same record, so its form is fixed field by field.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "credentials/keystore.h"

namespace stridemark {

namespace {

// Service name, ":", user name.
constexpr wchar_t kTargetName[] = L"Stridemark Desktop:personal-api-key";
constexpr wchar_t kUserName[] = L"personal-api-key";

// True when `wide` spells the ASCII parts one after another: the wide names
// must stay the shared narrow ones.
constexpr bool spells(const wchar_t* wide, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    for (char c : part) {
      if (*wide++ != static_cast<wchar_t>(c)) return false;
    }
  }
  return *wide == L'\0';
}
static_assert(spells(kTargetName, {kCredentialService, ":", kCredentialUser}));
static_assert(spells(kUserName, {kCredentialUser}));
static_assert(kCredentialService.size() < 512, "the store refuses longer service names");

// The target name a read returned, carried to the deletion as its raw
// UTF-16 units.
std::string packName(const wchar_t* name) {
  return std::string(reinterpret_cast<const char*>(name), wcslen(name) * sizeof(wchar_t));
}
std::wstring unpackName(const std::string& entry) {
  std::wstring name(entry.size() / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), entry.data(), name.size() * sizeof(wchar_t));
  return name;
}

// Credential Manager never asks the user and answers at once, so the call
// context plays no part.
void unlockNothing(const Context&, bool) {}

CredentialStore::ReadStatus readCredential(const Context&, std::string& secret,
                                           std::string& entry) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(kTargetName, CRED_TYPE_GENERIC, 0, &cred)) {
    return GetLastError() == ERROR_NOT_FOUND ? CredentialStore::ReadStatus::Absent
                                             : CredentialStore::ReadStatus::Failed;
  }
  // The blob's bytes as they are: another tool's UTF-16 secret reads raw.
  if (cred->CredentialBlobSize > 0) {
    secret.assign(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  } else {
    secret.clear();
  }
  entry = packName(cred->TargetName);
  CredFree(cred);
  return CredentialStore::ReadStatus::Found;
}

bool writeCredential(const Context&, std::string_view secret) {
  wchar_t empty[] = L"";
  CREDENTIALW cred = {};
  cred.Flags = 0;
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<wchar_t*>(kTargetName);
  cred.Comment = empty;
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
  // 8-bit bytes, no terminator, no conversion to UTF-16.
  cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.AttributeCount = 0;
  cred.Attributes = nullptr;
  cred.TargetAlias = empty;
  cred.UserName = const_cast<wchar_t*>(kUserName);
  return CredWriteW(&cred, 0) != FALSE;
}

bool eraseCredential(const Context&, const std::string& entry) {
  std::wstring name = unpackName(entry);
  return CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0) != FALSE;
}

}  // namespace

const CredentialStore& systemCredentialStore() {
  static const CredentialStore store{unlockNothing, readCredential, writeCredential,
                                     eraseCredential};
  return store;
}

}  // namespace stridemark
