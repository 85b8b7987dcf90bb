#include "app/modes.h"

#include "app/signals.h"
#include "credentials/flows.h"
#include "credentials/keystore.h"
#include "dialogs/dialogs.h"
#include "garmin/garmin.h"
#include "server/stdio.h"
#include "tools/catalogue.h"

namespace stridemark {

int runMain(const std::vector<std::string>& args) {
  if (args.size() <= 1) return runServerMode();
  if (args[1] == "setup") return runSetupMode();
  if (args[1] == "forget") return runForgetMode();
  return 2;
}

int runServerMode() {
  initStdio();
  endInputOnSignals();
  // After the host's SIGINT or SIGTERM the interrupted input reads as its end.
  auto input = [](char* buf, size_t n) -> long {
    long got = readInput(buf, n);
    return got < 0 && endSignalled() ? 0 : got;
  };
  HttpClient client = newHttpClient();
  auto server = buildServer(client, readSavedKey, "", promptKey, confirmForget, storeKey, removeKey,
                            prepareKeyChange);
  // After it, an answer the host no longer takes is dropped, as at end of input.
  auto output = [](std::string_view text) { return writeOutput(text) || endSignalled(); };
  Error err = server->run(input, output, interruptInput);
  if (err) traceIoFailure("session: " + err.text(), 0);
  return err ? 1 : 0;
}

namespace {

DesktopConnection commandLineConnection() {
  return DesktopConnection{CredentialGate{""}, promptKey, confirmForget,
                           storeKey,           removeKey, prepareKeyChange};
}

int report(const Result<std::string>& outcome) {
  showMessage(outcome.err ? outcome.err.text() : outcome.value);
  return outcome.err ? 1 : 0;
}

}  // namespace

int runSetupMode() {
  HttpClient client = newHttpClient();
  return report(commandLineConnection().connect(Context(), client));
}

int runForgetMode() { return report(commandLineConnection().disconnect(Context())); }

}  // namespace stridemark
