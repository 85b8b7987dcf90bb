/*
 * Runs DesktopConnection's connect and disconnect flows and saveVerified against a TokenServer in
 * place of the token endpoint, with collaborators that record every call. The gate is a real
 * CredentialGate on a temporary folder. Tests break it with a file in the folder's place or a
 * short lock file, and can hold its lock through a LockFile as another copy would. The counters
 * and the order vector show which steps ran. For connect that is snapshot, prompt, token exchange,
 * prepare and then save under the lock; for disconnect it is confirm, prepare and then remove
 * under the lock.
 */
#include "credentials/flows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "core/test_hooks.h"
#include "credentials/lockfile.h"
#include "dialogs/dialogs.h"
#include "garmin/garmin.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

namespace fs = std::filesystem;

const std::string keyForm = "Enter the Personal API key shown by Garmin Connect.";
const std::string connected = "Garmin connected. The key is saved on this computer.";
const std::string setupCanceled = "Garmin setup canceled.";
const std::string disconnectCanceled = "Garmin disconnect canceled.";
const std::string disconnected =
    "Disconnected. The saved key was removed for both desktop plugins on this computer.";
const std::string tokenPath = "/personalapitoken-service/personal-api/personal-api-key/token";

// Only a 200 keeps its body and counts as complete; any other status carries an empty body, so the
// flows see only the status.
HttpResult responded(int status, std::string body = "") {
  HttpResult r;
  r.stage = HttpResult::Stage::Responded;
  r.status = status;
  r.bodyComplete = status == 200;
  if (status == 200) r.body = std::move(body);
  return r;
}

// Stands in for Garmin's token endpoint: records each request and answers
// through reply, by default with a well-formed token.
struct TokenServer {
  std::vector<HttpRequest> requests;
  // The default answer is a dotted three-part token with a trailing newline, which connect
  // accepts.
  std::function<HttpResult(const HttpRequest&)> reply = [](const HttpRequest&) {
    return responded(200, "header.payload.signature\n");
  };
  HttpClient client() {
    // Captures this, so the client records into this TokenServer and must not outlive it. The
    // request is stored before reply runs, so failing exchanges are counted too.
    return [this](const Context&, const HttpRequest& req) {
      requests.push_back(req);
      return reply(req);
    };
  }
};

class FlowsTest : public testing::Test {
 protected:
  test::TempDir tmp{"flows"};
  // Left uncreated by the fixture. After a gate operation the lock file exists here, which
  // AnsweringNoChangesNothing relies on.
  fs::path folder = tmp.path / "Tovarine" / "Stridemark";
  fs::path lockPath = folder / "credential.lock";
  TokenServer garmin;

  int promptCalls = 0, confirmCalls = 0, removeCalls = 0;
  std::function<Result<std::string>()> promptAnswer = [] {
    return Result<std::string>(std::string("pasted-key"));
  };
  // A Result<bool>, so tests can make the confirmation fail with an Error as well as answer Yes or
  // No.
  Result<bool> confirmAnswer = true;
  std::vector<std::string> saved;
  Error saveAnswer, removeAnswer;
  std::vector<std::string> order;  // "prepare", "save", "remove"
  // Runs inside the recorded prepare step with the call's own context, so tests can act at that
  // moment.
  std::function<void(const Context&)> onPrepare = [](const Context&) {};

  // The collaborators follow DesktopConnection's field order: gate, prompt, confirm, save, remove,
  // prepare. Prepare is never empty here, so every save or remove is preceded by "prepare" in
  // order.
  DesktopConnection conn{
      CredentialGate{folder.string()},
      [this](const Context&) {
        ++promptCalls;
        return promptAnswer();
      },
      [this](const Context&) {
        ++confirmCalls;
        return confirmAnswer;
      },
      [this](const Context&, const std::string& key) {
        saved.push_back(key);
        order.push_back("save");
        return saveAnswer;
      },
      [this](const Context&) {
        ++removeCalls;
        order.push_back("remove");
        return removeAnswer;
      },
      [this](const Context& ctx) {
        order.push_back("prepare");
        onPrepare(ctx);
      },
  };

  void answerKey(const std::string& key) {
    promptAnswer = [key] { return Result<std::string>(key); };
  }
  void answerPromptError(const Error& err) {
    promptAnswer = [err] { return Result<std::string>(err); };
  }
  // Reads the generation through a snapshot with a fresh context. It uses EXPECT rather than
  // ASSERT because the helper returns a value.
  Generation currentGeneration() {
    Result<Generation> snap = conn.gate.snapshot(Context());
    EXPECT_TRUE(snap.err.ok());
    return snap.value;
  }
};

TEST_F(FlowsTest, ConnectVerifiesAndSavesTheTrimmedKey) {
  // Leading spaces and trailing CR LF are trimmed while the printable characters inside are kept.
  // The request and the saved key both carry only the trimmed text.
  answerKey("  \tkey-123_ABC~!\r\n");
  Result<std::string> r = conn.connect(Context(), garmin.client());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value, connected);

  ASSERT_EQ(garmin.requests.size(), 1u);
  const HttpRequest& req = garmin.requests[0];
  EXPECT_EQ(req.method, "POST");
  // The URL is built from garminBaseUrl(), so the check holds whatever the base URL variable says.
  EXPECT_EQ(req.url, garminBaseUrl() + tokenPath);
  EXPECT_EQ(req.authorization, "ApiKey key-123_ABC~!");
  EXPECT_EQ(saved, std::vector<std::string>{"key-123_ABC~!"});
  // Generation{} is what this fresh gate reports; connect commits under the current generation
  // without renewing it.
  EXPECT_EQ(currentGeneration(), Generation{});  // a save leaves the generation alone
}

TEST_F(FlowsTest, CanceledKeyWindowIsAMessageAndTouchesNothing) {
  answerPromptError(errDialogCanceled);
  Result<std::string> r = conn.connect(Context(), garmin.client());
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.value, setupCanceled);
  EXPECT_TRUE(garmin.requests.empty());
  EXPECT_TRUE(saved.empty());
}

TEST_F(FlowsTest, AnyOtherPromptFailureIsDialogUnavailable) {
  // The third error has errDialogCanceled's text but is a separate Error, and connect still maps
  // it to unavailable. So cancellation is recognised by the error itself, not by its text.
  for (const Error& err : {errDialogUnavailable, Error::make("zenity is missing"),
                           Error::make(errDialogCanceled.text())}) {
    SCOPED_TRACE(err.text());
    answerPromptError(err);
    Result<std::string> r = conn.connect(Context(), garmin.client());
    EXPECT_EQ(r.err, errDialogUnavailable);
    EXPECT_TRUE(r.value.empty());
  }
  EXPECT_TRUE(garmin.requests.empty());
  EXPECT_TRUE(saved.empty());
}

TEST_F(FlowsTest, ConnectPassesGarminAndStoreFailuresOnUnchanged) {
  Error storeRefused =
      Error::make("Could not save the key in your operating system credential store.");
  struct Case {
    const char* name;
    HttpResult answer;
    Error store;
    std::string wantText;
    bool saveCalled;
  };
  const Case cases[] = {
      {"rejected", responded(401), Error(), errCredentialRejected.text(), false},
      {"server error", responded(500), Error(), "Garmin returned HTTP 500.", false},
      {"not a token", responded(200, "{\"token\":\"a.b.c\"}"), Error(),
       "Garmin returned an unexpected token response.", false},
      {"store refuses", responded(200, "a.b.c"), storeRefused, storeRefused.text(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saved.clear();
    saveAnswer = c.store;
    // Captures c by reference; c lives for the whole iteration and connect finishes within it.
    garmin.reply = [&](const HttpRequest&) { return c.answer; };
    Result<std::string> r = conn.connect(Context(), garmin.client());
    EXPECT_EQ(r.err.text(), c.wantText);
    EXPECT_TRUE(r.value.empty());
    // Save is reached only after the key is accepted, so only the store case records one.
    EXPECT_EQ(saved.size(), c.saveCalled ? 1u : 0u);
  }
  // These compare whole Errors, which the text-alike prompt case shows is stricter than comparing
  // texts.
  saveAnswer = storeRefused;
  EXPECT_EQ(conn.connect(Context(), garmin.client()).err, storeRefused);
  garmin.reply = [](const HttpRequest&) { return responded(401); };
  EXPECT_EQ(conn.connect(Context(), garmin.client()).err, errCredentialRejected);
}

TEST_F(FlowsTest, GateUnavailableBeforeTheWindowOpens) {
  // A regular file where the folder should be makes the snapshot fail before the prompt and before
  // any request.
  fs::create_directories(folder.parent_path());
  test::writeAll(folder, "a file where the folder should be");
  Result<std::string> r = conn.connect(Context(), garmin.client());
  EXPECT_EQ(r.err, errGateUnavailable);
  EXPECT_EQ(promptCalls, 0);
  EXPECT_TRUE(garmin.requests.empty());
}

TEST_F(FlowsTest, GateUnavailableAtTheCommit) {
  // Corrupts the lock file while the window is open. The snapshot has already succeeded and the
  // key is still verified, so only the commit finds the gate unusable.
  promptAnswer = [this] {
    test::writeAll(lockPath, "short");  // 1..15 bytes cannot be read
    return Result<std::string>(std::string("pasted-key"));
  };
  Result<std::string> r = conn.connect(Context(), garmin.client());
  EXPECT_EQ(r.err, errGateUnavailable);
  EXPECT_EQ(garmin.requests.size(), 1u);
  EXPECT_TRUE(saved.empty());
}

TEST_F(FlowsTest, DisconnectWhileTheWindowIsOpenWins) {
  // Disconnects from inside the prompt on the same thread, which works because connect holds no
  // lock while the window is open. The disconnect renews the generation, so connect's commit sees
  // a newer one than its snapshot and refuses to save.
  promptAnswer = [this] {
    Result<std::string> d = conn.disconnect(Context());
    EXPECT_EQ(d.value, disconnected);
    return Result<std::string>(std::string("pasted-key"));
  };
  Result<std::string> r = conn.connect(Context(), garmin.client());
  EXPECT_EQ(r.err, errDisconnectedDuringSetup);
  EXPECT_EQ(garmin.requests.size(), 1u);  // still verified with Garmin
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(removeCalls, 1);
}

TEST_F(FlowsTest, CancellationDuringTheCheckGivesTheExchangeError) {
  std::stop_source stop;
  // Stops the context during the exchange and answers with no response. The exchange's own error
  // comes back, not errContextCanceled.
  garmin.reply = [&](const HttpRequest&) {
    stop.request_stop();
    HttpResult r;
    r.stage = HttpResult::Stage::NoResponse;
    return r;
  };
  Result<std::string> r = conn.connect(Context(stop.get_token()), garmin.client());
  EXPECT_EQ(r.err.text(), "Could not reach Garmin. Check your connection and try again.");
  EXPECT_TRUE(saved.empty());
}

TEST_F(FlowsTest, CancellationAfterTheCheckSavesNothing) {
  std::stop_source stop;
  // Here the exchange succeeds before the stop is seen. The commit step then reports the
  // cancellation and save never runs.
  garmin.reply = [&](const HttpRequest&) {
    stop.request_stop();
    return responded(200, "a.b.c");
  };
  Result<std::string> r = conn.connect(Context(stop.get_token()), garmin.client());
  EXPECT_EQ(r.err, errContextCanceled);
  EXPECT_TRUE(saved.empty());
}

// The store's preparation may wait for the user (a keyring's unlock
// prompt), so it runs with the call's context before the gate's lock is
// taken: another gate operation gets through meanwhile.
TEST_F(FlowsTest, PreparationRunsBeforeTheLockWithTheCallsContext) {
  std::stop_source stop;
  Context ctx(stop.get_token());
  bool lockFree = false, sameContext = false;
  onPrepare = [&](const Context& got) {
    sameContext = got.token() == ctx.token();
    // A snapshot on another thread that finishes within five seconds shows that prepare runs
    // without the gate's lock held.
    auto other = std::async(std::launch::async, [&] { return conn.gate.snapshot(Context()); });
    lockFree = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };

  Result<std::string> r = conn.connect(ctx, garmin.client());
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(order, (std::vector<std::string>{"prepare", "save"}));
  EXPECT_TRUE(lockFree) << "connect";
  EXPECT_TRUE(sameContext) << "connect";

  order.clear();
  lockFree = sameContext = false;
  r = conn.disconnect(ctx);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(order, (std::vector<std::string>{"prepare", "remove"}));
  EXPECT_TRUE(lockFree) << "disconnect";
  EXPECT_TRUE(sameContext) << "disconnect";

  // Nothing to prepare when nothing will change.
  order.clear();
  // A declined confirm and a canceled prompt both end before prepare, so order stays empty.
  confirmAnswer = false;
  EXPECT_TRUE(conn.disconnect(ctx).err.ok());
  answerPromptError(errDialogCanceled);
  EXPECT_TRUE(conn.connect(ctx, garmin.client()).err.ok());
  EXPECT_TRUE(order.empty());
}

// Cancelled while the preparation waited (the unlock prompt left open):
// neither the lock nor the generation is touched.
TEST_F(FlowsTest, DisconnectCancelledDuringThePreparationChangesNothing) {
  Generation before = currentGeneration();
  std::stop_source stop;
  // Cancels from inside prepare. Disconnect checks the context after prepare and before the gate,
  // so remove is not called and the generation stays.
  onPrepare = [&](const Context&) { stop.request_stop(); };
  Result<std::string> r = conn.disconnect(Context(stop.get_token()));
  EXPECT_EQ(r.err, errContextCanceled);
  EXPECT_EQ(removeCalls, 0);
  EXPECT_EQ(currentGeneration(), before);
}

TEST_F(FlowsTest, DisconnectRenewsTheGenerationAndRemoves) {
  Generation before = currentGeneration();
  Result<std::string> r = conn.disconnect(Context());
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.value, disconnected);
  EXPECT_EQ(confirmCalls, 1);
  EXPECT_EQ(removeCalls, 1);
  EXPECT_NE(currentGeneration(), before);
}

// Another copy holds the gate's lock (saving, removing, or stopped in a
// debugger): a call waiting for it ends within a second of its
// cancellation, as cancelled, and has changed nothing.
TEST_F(FlowsTest, ACallWaitingForTheLockEndsWhenCancelled) {
  // Takes the gate's lock from the test itself, standing in for another copy of the program.
  LockFile holder;
  ASSERT_TRUE(holder.open(folder.string()));
  ASSERT_TRUE(holder.lock(Context()));
  const std::function<Error(const Context&)> flows[] = {
      [&](const Context& ctx) { return conn.connect(ctx, garmin.client()).err; },
      [&](const Context& ctx) { return conn.disconnect(ctx).err; },
  };
  for (const auto& flow : flows) {
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return flow(Context(stop.get_token())); });
    // Still running after 150 ms shows the flow is blocked on the lock rather than finished.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout)
        << "did not wait for the lock";
    stop.request_stop();
    bool ended = run.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!ended) holder.close();  // lets a wait that ignores the cancellation end
    EXPECT_TRUE(ended) << "still waiting a second after the cancellation";
    EXPECT_EQ(run.get(), errContextCanceled);
  }
  // Connect blocks at its first snapshot, before the window, so the prompt never runs; disconnect
  // blocks after Yes, before remove.
  EXPECT_EQ(promptCalls, 0);
  EXPECT_EQ(removeCalls, 0);
  EXPECT_TRUE(saved.empty());
}

TEST_F(FlowsTest, AnsweringNoChangesNothing) {
  // A first disconnect creates the lock file, so its bytes can be compared after answering No.
  ASSERT_TRUE(conn.disconnect(Context()).err.ok());
  std::string before = test::readAll(lockPath);
  removeCalls = 0;

  confirmAnswer = false;
  Result<std::string> r = conn.disconnect(Context());
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.value, disconnectCanceled);
  EXPECT_EQ(removeCalls, 0);
  EXPECT_EQ(test::readAll(lockPath), before);
}

TEST_F(FlowsTest, DisconnectFailures) {
  Error removeFailed = Error::make(
      "Could not remove the saved Garmin key from the operating system credential store.");
  {
    SCOPED_TRACE("confirmation unavailable");
    for (const Error& err : {errDialogUnavailable, Error::make("no desktop")}) {
      // Any confirmation error, the shared one or another, becomes errDialogUnavailable before the
      // gate is touched, so no lock file is created.
      confirmAnswer = err;
      EXPECT_EQ(conn.disconnect(Context()).err, errDialogUnavailable);
    }
    EXPECT_EQ(removeCalls, 0);
    EXPECT_FALSE(fs::exists(lockPath));
    confirmAnswer = true;
  }
  {
    SCOPED_TRACE("removal fails after the generation was renewed");
    Generation before = currentGeneration();
    // The generation is renewed before remove runs, so a failed removal still leaves the new
    // generation in place.
    removeAnswer = removeFailed;
    Result<std::string> r = conn.disconnect(Context());
    EXPECT_EQ(r.err, removeFailed);
    EXPECT_TRUE(r.value.empty());
    EXPECT_EQ(removeCalls, 1);
    EXPECT_NE(currentGeneration(), before);
    removeAnswer = Error();
  }
  {
    SCOPED_TRACE("gate unavailable");
    confirmCalls = removeCalls = 0;
    fs::remove_all(folder);
    // The question is asked before the gate is reached, so confirm runs once and only then does
    // the gate fail.
    test::writeAll(folder, "in the way");
    EXPECT_EQ(conn.disconnect(Context()).err, errGateUnavailable);
    EXPECT_EQ(confirmCalls, 1);
    EXPECT_EQ(removeCalls, 0);
  }
}

// saveVerified with a recording commit function.
class SaveVerifiedTest : public testing::Test {
 protected:
  TokenServer garmin;
  std::vector<std::string> committed;
  // Runs saveVerified with a commit that records the key and succeeds.
  Error verify(const std::string& key) {
    return saveVerified(Context(), key, garmin.client(), [this](const std::string& k) {
      committed.push_back(k);
      return Error();
    });
  }
};

TEST_F(SaveVerifiedTest, AcceptsPrintableAsciiAfterTrimming) {
  struct Case {
    std::string pasted, key;
  };
  // Unicode white space at both ends is trimmed. The 2560-byte key is accepted here and a
  // 2561-byte one is refused in the next test, so the length limit lies between them.
  const Case cases[] = {
      {"abc", "abc"},
      {" \t\r\nabc \n", "abc"},
      {"\xC2\xA0"
       "abc"
       "\xC2\x85",
       "abc"},  // U+00A0 and U+0085
      {"\xE3\x80\x80"
       "abc\v\f",
       "abc"},  // U+3000
      {"!~\"#<>", "!~\"#<>"},
      {std::string(2560, 'k'), std::string(2560, 'k')},
      {"\n" + std::string(2560, 'k') + " ", std::string(2560, 'k')},
  };
  for (const Case& c : cases) {
    // Traces only the first 16 bytes, so the long keys stay readable.
    SCOPED_TRACE(c.pasted.substr(0, 16));
    garmin.requests.clear();
    committed.clear();
    Error err = verify(c.pasted);
    ASSERT_TRUE(err.ok()) << err.text();
    ASSERT_EQ(garmin.requests.size(), 1u);
    EXPECT_EQ(garmin.requests[0].authorization, "ApiKey " + c.key);
    EXPECT_EQ(committed, std::vector<std::string>{c.key});
  }
}

TEST_F(SaveVerifiedTest, RefusesOtherFormsWithoutContactingGarmin) {
  // Inner white space, control bytes, DEL, non-ASCII and malformed bytes, NUL and an over-long key
  // are all refused with the same message, before any request.
  const std::string refused[] = {
      "",
      " \t\r\n ",
      std::string(2561, 'k'),
      "ab c",
      "ab\tc",
      "ab\nc",
      "ab\x7f",
      "\x01"
      "abc",
      "ab\xC3\xA9",  // é
      "ab\xC2\xA0"
      "cd",  // inner U+00A0
      "ab\xFF"
      "cd",  // malformed UTF-8
      std::string("ab\0cd", 5),
  };
  for (const std::string& key : refused) {
    SCOPED_TRACE(testing::PrintToString(key.substr(0, 16)));
    Error err = verify(key);
    EXPECT_EQ(err.text(), keyForm);
  }
  EXPECT_TRUE(garmin.requests.empty());
  EXPECT_TRUE(committed.empty());
}

TEST_F(SaveVerifiedTest, ExchangeAndCommitErrorsComeBackUnchanged) {
  garmin.reply = [](const HttpRequest&) { return responded(401); };
  EXPECT_EQ(verify("abc"), errCredentialRejected);
  EXPECT_TRUE(committed.empty());

  // After a successful exchange, the commit's own error comes back as it is.
  garmin.reply = [](const HttpRequest&) { return responded(200, "a.b.c"); };
  Error refused = Error::make("refused");
  Error err =
      saveVerified(Context(), "abc", garmin.client(), [&](const std::string&) { return refused; });
  EXPECT_EQ(err, refused);
}

}  // namespace
}  // namespace stridemark
