#include "credentials/keystore.h"

#include <cstddef>

namespace stridemark {

namespace {

// The largest secret the Windows store keeps in a generic credential.
constexpr size_t kMaxSecretBytes = 2560;

constexpr std::string_view kOpenFailed = "Could not open the operating system credential store.";
constexpr std::string_view kSaveFailed =
    "Could not save the key in your operating system credential store.";
constexpr std::string_view kVerifyFailed =
    "Could not verify the saved key in your operating system credential store.";
constexpr std::string_view kRemoveFailed =
    "Could not remove the saved Garmin key from the operating system credential store.";

}  // namespace

Result<std::string> readSavedKeyFrom(const CredentialStore& store) {
  std::string secret;
  std::string entry;
  switch (store.read(secret, entry)) {
    case CredentialStore::ReadStatus::Found:
      return secret;
    case CredentialStore::ReadStatus::Absent:
      return std::string();
    case CredentialStore::ReadStatus::Failed:
      break;
  }
  return Error::make(kOpenFailed);
}

Error storeKeyIn(const CredentialStore& store, const std::string& key) {
  if (key.size() > kMaxSecretBytes || !store.write(key)) return Error::make(kSaveFailed);
  // No rollback on a mismatch: the gate serialises our own writers, so a
  // difference means another program changed the entry, and its value stays.
  Result<std::string> back = readSavedKeyFrom(store);
  if (back.err || back.value != key) return Error::make(kVerifyFailed);
  return Error();
}

Error removeKeyFrom(const CredentialStore& store) {
  std::string secret;
  std::string entry;
  switch (store.read(secret, entry)) {
    case CredentialStore::ReadStatus::Absent:
      return Error();
    case CredentialStore::ReadStatus::Failed:
      return Error::make(kRemoveFailed);
    case CredentialStore::ReadStatus::Found:
      break;
  }
  if (!store.erase(entry)) return Error::make(kRemoveFailed);
  return Error();
}

Result<std::string> readSavedKey() { return readSavedKeyFrom(systemCredentialStore()); }
Error storeKey(const std::string& key) { return storeKeyIn(systemCredentialStore(), key); }
Error removeKey() { return removeKeyFrom(systemCredentialStore()); }

}  // namespace stridemark
