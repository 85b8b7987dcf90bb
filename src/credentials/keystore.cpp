#include "credentials/keystore.h"

namespace stridemark {

// Placeholders until the store lands.
Result<std::string> readSavedKeyFrom(const CredentialStore&) { return std::string(); }
Error storeKeyIn(const CredentialStore&, const std::string&) {
  return Error::make("Could not save the key in your operating system credential store.");
}
Error removeKeyFrom(const CredentialStore&) { return Error(); }
Result<std::string> readSavedKey() { return readSavedKeyFrom(systemCredentialStore()); }
Error storeKey(const std::string& key) { return storeKeyIn(systemCredentialStore(), key); }
Error removeKey() { return removeKeyFrom(systemCredentialStore()); }

}  // namespace stridemark
