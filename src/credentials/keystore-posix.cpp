#include "credentials/keystore.h"

namespace stridemark {

// Placeholder until the platform store lands.
const CredentialStore& systemCredentialStore() {
  static const CredentialStore store{
      [](std::string&) { return CredentialStore::ReadStatus::Absent; },
      [](std::string_view) { return false; },
      [] { return false; },
  };
  return store;
}

}  // namespace stridemark
