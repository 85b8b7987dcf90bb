#include "credentials/keystore.h"

#include <cstddef>

namespace stridemark {

namespace {

// More matching entries than anyone keeps; past this a removal gives up.
constexpr int kMaxEntries = 16;

constexpr std::string_view kOpenFailed = "Could not open the operating system credential store.";
constexpr std::string_view kSaveFailed =
    "Could not save the key in your operating system credential store.";
constexpr std::string_view kVerifyFailed =
    "Could not verify the saved key in your operating system credential store.";
constexpr std::string_view kRemoveFailed =
    "Could not remove the saved Garmin key from the operating system credential store.";

}  // namespace

Result<std::string> readSavedKeyFrom(const CredentialStore& store, const Context& ctx) {
  store.unlock(ctx, false);
  std::string secret;
  std::string entry;
  switch (store.read(ctx, secret, entry)) {
    case CredentialStore::ReadStatus::Found:
      return secret;
    case CredentialStore::ReadStatus::Absent:
      return std::string();
    case CredentialStore::ReadStatus::Failed:
      break;
  }
  return Error::make(kOpenFailed);
}

Error storeKeyIn(const CredentialStore& store, const Context& ctx, const std::string& key) {
  if (key.size() > kMaxKeyBytes || !store.write(ctx, key)) return Error::make(kSaveFailed);
  // No rollback on a mismatch: the gate serialises our own writers, so a
  // difference means another program changed the entry, and its value stays.
  std::string back;
  std::string entry;
  CredentialStore::ReadStatus status = store.read(ctx, back, entry);
  if (status == CredentialStore::ReadStatus::Failed) return Error::make(kVerifyFailed);
  if (status == CredentialStore::ReadStatus::Absent) back.clear();
  if (back != key) return Error::make(kVerifyFailed);
  return Error();
}

Error removeKeyFrom(const CredentialStore& store, const Context& ctx) {
  // A store may hold more than one matching entry (the Secret Service keeps
  // one per collection); each would read as the key afterwards, so delete
  // them one after another. Bounded, in case another program keeps writing.
  for (int i = 0; i < kMaxEntries; i++) {
    std::string secret;
    std::string entry;
    switch (store.read(ctx, secret, entry)) {
      case CredentialStore::ReadStatus::Absent:
        return Error();
      case CredentialStore::ReadStatus::Failed:
        return Error::make(kRemoveFailed);
      case CredentialStore::ReadStatus::Found:
        break;
    }
    if (!store.erase(ctx, entry)) return Error::make(kRemoveFailed);
  }
  return Error::make(kRemoveFailed);
}

Result<std::string> readSavedKey(const Context& ctx) {
  return readSavedKeyFrom(systemCredentialStore(), ctx);
}
void prepareKeyChange(const Context& ctx) { systemCredentialStore().unlock(ctx, true); }
Error storeKey(const Context& ctx, const std::string& key) {
  return storeKeyIn(systemCredentialStore(), ctx, key);
}
Error removeKey(const Context& ctx) { return removeKeyFrom(systemCredentialStore(), ctx); }

}  // namespace stridemark
