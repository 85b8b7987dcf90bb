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

// The entry's fixed names; other programs find the key by them.
inline constexpr std::string_view kCredentialService = "Stridemark Desktop";
inline constexpr std::string_view kCredentialUser = "personal-api-key";

// The platform store's primitives, as function values so that the logic
// above them can be tested with substitutes. None of them ever reports the
// store's own error codes; a primitive only says whether it worked.
struct CredentialStore {
  enum class ReadStatus { Found, Absent, Failed };
  // Looks the entry up. Found: `secret` holds its bytes unchanged and
  // `entry` the store's own name for what was found, for `erase`. Absent:
  // the store answered and holds no such entry. Failed: anything else.
  std::function<ReadStatus(std::string& secret, std::string& entry)> read;
  // Creates the entry or replaces its secret; false when the store refuses.
  std::function<bool(std::string_view secret)> write;
  // Deletes the entry a read named; false on any failure, also when the
  // entry is gone already.
  std::function<bool(const std::string& entry)> erase;
};

// The operating system's store (keystore-posix.cpp / keystore-windows.cpp).
const CredentialStore& systemCredentialStore();

// The saved key; empty text and no error when none is saved. On failure
// "Could not open the operating system credential store."
Result<std::string> readSavedKey();
// Writes the entry and proves that it reads back unchanged. On failure
// "Could not save the key in your operating system credential store." (key
// over 2560 bytes, the store untouched; or the write refused) or "Could not
// verify the saved key in your operating system credential store." (the
// read-back failed or differs; what was written stays).
Error storeKey(const std::string& key);
// Deletes the entry; an absent entry counts as removed. On failure "Could
// not remove the saved Garmin key from the operating system credential
// store."
Error removeKey();

// The same operations over any store.
Result<std::string> readSavedKeyFrom(const CredentialStore& store);
Error storeKeyIn(const CredentialStore& store, const std::string& key);
Error removeKeyFrom(const CredentialStore& store);

}  // namespace stridemark
