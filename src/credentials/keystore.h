// The one credential entry every copy of the program shares.
//
// Windows: a generic credential "Stridemark Desktop:personal-api-key" in
// Credential Manager. Linux: a Secret Service item in the default collection
// with exactly the attributes service="Stridemark Desktop" and
// username="personal-api-key".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace stridemark {

// The platform store's primitives, as function values so that the logic
// above them can be tested with substitutes.
struct CredentialStore {
  enum class ReadStatus { Found, Absent, Failed };
  std::function<ReadStatus(std::string& secret)> read;
  std::function<bool(std::string_view secret)> write;  // create or replace
  std::function<bool()> erase;                         // delete the entry
};

// The operating system's store (keystore-posix.cpp / keystore-windows.cpp).
const CredentialStore& systemCredentialStore();

// The saved key; empty text and no error when none is saved. On failure
// "Could not open the operating system credential store."
Result<std::string> readSavedKey();
// Writes the entry and proves that it reads back unchanged.
Error storeKey(const std::string& key);
// Deletes the entry; an absent entry counts as removed.
Error removeKey();

// The same operations over any store.
Result<std::string> readSavedKeyFrom(const CredentialStore& store);
Error storeKeyIn(const CredentialStore& store, const std::string& key);
Error removeKeyFrom(const CredentialStore& store);

}  // namespace stridemark
