#include "credentials/flows.h"

#include <string_view>

#include "core/text.h"
#include "credentials/keystore.h"
#include "dialogs/dialogs.h"
#include "garmin/garmin.h"

namespace stridemark {

namespace {

// Printable ASCII without the space; anything else (also a byte of a
// multi-byte or malformed sequence) cannot be part of a Personal API key.
bool wellFormedKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (unsigned char c : key) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

}  // namespace

Result<std::string> DesktopConnection::connect(const Context& ctx, const HttpClient& client) const {
  // The snapshot comes before the window opens, so a disconnect made while
  // the user is typing wins over this connect.
  Result<Generation> snap = gate.snapshot(ctx);
  if (snap.err) return snap.err;

  Result<std::string> key = prompt(ctx);
  if (key.err == errDialogCanceled) return std::string("Garmin setup canceled.");
  if (key.err) return errDialogUnavailable;

  Error err = saveVerified(ctx, key.value, client, [&](const std::string& verified) {
    if (prepare) prepare(ctx);
    return gate.commit(ctx, snap.value, [&] { return save(ctx, verified); });
  });
  if (err) return err;
  return std::string("Garmin connected. The key is saved on this computer.");
}

Result<std::string> DesktopConnection::disconnect(const Context& ctx) const {
  Result<bool> yes = confirm(ctx);
  if (yes.err) return errDialogUnavailable;
  if (!yes.value) return std::string("Garmin disconnect canceled.");
  if (prepare) prepare(ctx);
  // A call cancelled while the unlock prompt waited changes nothing: a new
  // generation would tell a key window open in another copy that Garmin was
  // disconnected although the key stays.
  if (ctx.cancelled()) return ctx.err();
  Error err = gate.disconnect(ctx, [&] { return remove(ctx); });
  if (err) return err;
  return std::string(
      "Disconnected. The saved key was removed for both desktop plugins on this computer.");
}

Error saveVerified(const Context& ctx, const std::string& key, const HttpClient& client,
                   const std::function<Error(const std::string&)>& commit) {
  std::string_view trimmed = trimSpace(key);
  if (!wellFormedKey(trimmed)) {
    return Error::make("Enter the Personal API key shown by Garmin Connect.");
  }
  // Only the proof matters; the access token itself is dropped.
  Result<std::string> token = GarminApi{client}.token(ctx, trimmed);
  if (token.err) return token.err;
  return commit(std::string(trimmed));
}

}  // namespace stridemark
