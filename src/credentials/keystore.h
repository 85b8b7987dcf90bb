// The one credential entry every copy of the program shares.
//
// Windows: a generic credential "Stridemark Desktop:personal-api-key" in
// Credential Manager. Linux: a Secret Service item in the default collection
// with exactly the attributes service="Stridemark Desktop" and
// username="personal-api-key".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace stridemark {

// The entry's fixed names; other programs find the key by them.
inline constexpr std::string_view kCredentialService = "Stridemark Desktop";
inline constexpr std::string_view kCredentialUser = "personal-api-key";

// The longest key the store takes, in bytes: Credential Manager's limit for
// a generic credential's blob.
inline constexpr size_t kMaxKeyBytes = 2560;

// The platform store's primitives, as function values so that the logic
// above them can be tested with substitutes. None of them ever reports the
// store's own error codes; a primitive only says whether it worked. Each
// gives up when its call context is cancelled.
struct CredentialStore {
  enum class ReadStatus { Found, Absent, Failed };
  // The only primitive that may wait for the user: makes the entry (and,
  // for a change, the place writes go to, created when missing) usable by
  // the others, which never ask. A locked keyring shows the desktop's
  // unlock prompt and this waits for the answer until the context is
  // cancelled; then it returns at once and leaves the prompt to the user.
  // Never run it under the gate. Reports nothing: what stays locked makes
  // the primitives below fail.
  std::function<void(const Context& ctx, bool forChange)> unlock;
  // Looks the entry up. Found: `secret` holds its bytes unchanged and
  // `entry` the store's own name for what was found, for `erase`; of
  // several matching entries, the one `write` replaces. Absent: the store
  // answered and holds no such entry. Failed: anything else, also an entry
  // that is still locked.
  std::function<ReadStatus(const Context& ctx, std::string& secret, std::string& entry)> read;
  // Creates the entry or replaces its secret; false when the store refuses,
  // also when it is locked.
  std::function<bool(const Context& ctx, std::string_view secret)> write;
  // Deletes the entry a read named; false on any failure, also when the
  // entry is gone already, and when the store would first ask the user
  // (the question is never shown).
  std::function<bool(const Context& ctx, const std::string& entry)> erase;
};

// The operating system's store (keystore-posix.cpp / keystore-windows.cpp).
const CredentialStore& systemCredentialStore();

// The saved key; empty text and no error when none is saved. May wait for
// the desktop's unlock prompt until ctx is cancelled. On failure "Could
// not open the operating system credential store."
Result<std::string> readSavedKey(const Context& ctx);
// Unlocks what storeKey and removeKey need, waiting for the desktop's
// prompt until ctx is cancelled; run it before taking the gate's lock.
// Failures surface in those two.
void prepareKeyChange(const Context& ctx);
// Writes the entry and proves that it reads back unchanged, never asking
// the user. On failure "Could not save the key in your operating system
// credential store." (key over 2560 bytes, the store untouched; or the
// write refused, also by a locked store) or "Could not verify the saved
// key in your operating system credential store." (the read-back failed
// or differs; what was written stays).
Error storeKey(const Context& ctx, const std::string& key);
// Deletes every matching entry, never asking the user; an absent entry
// counts as removed. On failure (also when one is still locked) "Could not
// remove the saved Garmin key from the operating system credential store."
Error removeKey(const Context& ctx);

// The same operations over any store.
Result<std::string> readSavedKeyFrom(const CredentialStore& store, const Context& ctx);
Error storeKeyIn(const CredentialStore& store, const Context& ctx, const std::string& key);
Error removeKeyFrom(const CredentialStore& store, const Context& ctx);

}  // namespace stridemark
