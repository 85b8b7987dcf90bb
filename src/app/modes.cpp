#include "app/modes.h"

#include "app/signals.h"
#include "core/test_hooks.h"
#include "credentials/flows.h"
#include "credentials/keystore.h"
#include "dialogs/dialogs.h"
#include "garmin/garmin.h"
#include "server/framing.h"
#include "server/stdio.h"
#include "tools/catalogue.h"

namespace stridemark {

namespace {

// The desktop and the credential store as the server and the command-line
// modes use them; the gate's folder is the default one.
DesktopConnection desktopConnection() {
  return DesktopConnection{.gate = CredentialGate{""},
                           .prompt = promptKey,
                           .confirm = confirmForget,
                           .save = storeKey,
                           .remove = removeKey,
                           .prepare = prepareKeyChange};
}

int runServerMode() {
  initStdio();
  endInputOnSignals();
  // After the host's SIGINT or SIGTERM the interrupted input reads as its
  // end, also where it cut a message short.
  auto input = [](char* buf, size_t n) -> long {
    long got = readInput(buf, n);
    return got < 0 && endSignalled() ? MessageReader::kStopped : got;
  };
  auto server = buildServer(Collaborators{.client = newHttpClient(),
                                          .readKey = readSavedKey,
                                          .connection = desktopConnection(),
                                          .today = {}});
  // After it, an answer the host no longer takes is dropped, as at end of
  // input, not a failure; the output then stays closed (server/stdio.h).
  auto output = [](std::string_view text) { return writeOutput(text) || endSignalled(); };
  Error err = server->run(input, output, interruptInput);
  if (err) traceIoFailure("session: " + err.text(), 0);
  return err ? 1 : 0;
}

int report(const Result<std::string>& outcome) {
  showMessage(outcome.err ? outcome.err.text() : outcome.value);
  return outcome.err ? 1 : 0;
}

int runSetupMode() {
  HttpClient client = newHttpClient();
  return report(desktopConnection().connect(Context(), client));
}

int runForgetMode() { return report(desktopConnection().disconnect(Context())); }

}  // namespace

int runMain(const std::vector<std::string>& args) {
  if (args.size() <= 1) return runServerMode();
  if (args[1] == "setup") return runSetupMode();
  if (args[1] == "forget") return runForgetMode();
  return 2;
}

}  // namespace stridemark
