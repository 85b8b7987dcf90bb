/*
 * Checks the dialog layer's mapping functions against tables of cases. Each row feeds raw child
 * output through trimSpace, as dialog() does, then through a parser or mapPowerShellExit, and
 * compares the resulting error or value. One test uses an already cancelled context to show that
 * it yields unavailable rather than a cancel. The fixed error texts are pinned as well, since
 * users read them.
 */
#include "dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "core/text.h"

namespace stridemark {
namespace {

// Any non-ok error stands for a failed run; only the parsers' replacement of it with
// errDialogUnavailable is checked, never its text.
const Error runFailed = Error::make("the dialog child ended with exit code 1");

TEST(DialogErrors, TextsAreFixed) {
  EXPECT_EQ(errDialogCanceled.text(), "Dialog canceled");
  EXPECT_EQ(errDialogUnavailable.text(),
            "Could not open the private Garmin window. Retry in a local desktop chat and check "
            "that your app can display desktop dialogs.");
}

// Outputs are given as the child printed them; dialog() trims them first.
struct KeyCase {
  const char* raw;
  bool runFails;
  // Compared by equality with the parser's error, so a row points at one of the two shared error
  // objects.
  const Error* wantErr;  // nullptr: a key
  const char* wantKey;
};

TEST(ParseKeyDialog, Answers) {
  // Only the exact lower-case "cancel" cancels, and the text after "key:" is returned untouched,
  // so "key:cancel" and "key:key:" are keys.
  const KeyCase cases[] = {
      {"key:abc", false, nullptr, "abc"},
      {"key:", false, nullptr, ""},
      {"key:\r\n", false, nullptr, ""},
      {"key:  abc", false, nullptr, "  abc"},
      {"key:\tabc  \r\n", false, nullptr, "\tabc"},
      {"key:a b", false, nullptr, "a b"},
      {"key:cancel", false, nullptr, "cancel"},
      {"key:key:", false, nullptr, "key:"},
      {"\n key:abc", false, nullptr, "abc"},
      {"cancel", false, &errDialogCanceled, ""},
      {"cancel\n", false, &errDialogCanceled, ""},
      {"\r\n cancel \t", false, &errDialogCanceled, ""},
      {"Cancel", false, &errDialogUnavailable, ""},
      {"cancelled", false, &errDialogUnavailable, ""},
      {"Key:abc", false, &errDialogUnavailable, ""},
      {"key abc", false, &errDialogUnavailable, ""},
      {"ke", false, &errDialogUnavailable, ""},
      {"", false, &errDialogUnavailable, ""},
      {"Yes", false, &errDialogUnavailable, ""},
      // A failed run counts as unavailable whatever it printed.
      {"cancel", true, &errDialogUnavailable, ""},
      {"key:abc", true, &errDialogUnavailable, ""},
      {"", true, &errDialogUnavailable, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "output \"" << c.raw << "\" runFails " << c.runFails);
    // Trimming happens only at the ends: "key:\tabc  \r\n" trims to "key:\tabc", so the key is
    // "\tabc" with its tab kept.
    Result<std::string> r = parseKeyDialog(trimSpace(c.raw), c.runFails ? runFailed : Error());
    if (c.wantErr) {
      EXPECT_TRUE(r.err == *c.wantErr) << r.err.text();
    } else {
      EXPECT_TRUE(r.err.ok()) << r.err.text();
      EXPECT_EQ(r.value, c.wantKey);
    }
  }
}

struct ConfirmCase {
  const char* raw;
  bool runFails;
  bool wantOk;
  bool wantYes;
};

TEST(ParseConfirmDialog, Answers) {
  // After trimming, only the exact words "Yes" and "No" are accepted; case variants, "OK" and "Yes
  // No" fall to unavailable.
  const ConfirmCase cases[] = {
      {"Yes", false, true, true},      {"No", false, true, false},
      {"Yes\r\n", false, true, true},  {" No\n", false, true, false},
      {"yes", false, false, false},    {"YES", false, false, false},
      {"no", false, false, false},     {"OK", false, false, false},
      {"Yes No", false, false, false}, {"cancel", false, false, false},
      {"", false, false, false},       {"Yes", true, false, false},
      {"No", true, false, false},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "output \"" << c.raw << "\" runFails " << c.runFails);
    Result<bool> r = parseConfirmDialog(trimSpace(c.raw), c.runFails ? runFailed : Error());
    if (c.wantOk) {
      EXPECT_TRUE(r.err.ok()) << r.err.text();
      EXPECT_EQ(r.value, c.wantYes);
    } else {
      EXPECT_TRUE(r.err == errDialogUnavailable) << r.err.text();
    }
  }
}

// A call whose context has already ended starts no child and is not a cancel.
TEST(DialogRun, ContextAlreadyCancelled) {
  std::stop_source stop;
  stop.request_stop();
  Context ctx(stop.get_token());
  // The stopped token makes dialog() fail before any window is shown, so promptKey must report
  // unavailable rather than errDialogCanceled.
  EXPECT_TRUE(promptKey(ctx).err == errDialogUnavailable);
  EXPECT_TRUE(confirmForget(ctx).err == errDialogUnavailable);
  // A message run gets the same treatment: an error set and no output.
  DialogRun run = dialog(ctx, DialogKind::Message, "hello");
  EXPECT_TRUE(run.err);
  EXPECT_EQ(run.output, "");
}

// The PowerShell child's answer: only an exit of its own with code 0 is a
// run without error; stdout is trimmed either way and stderr never counts.
TEST(MapPowerShellExit, ExitsBecomeRuns) {
  struct Case {
    const char* name;
    ChildExit exit;
    const char* wantOutput;
    bool wantOk;
  };
  // Trimming removes the "no-break spaces" as well, and a nonzero code, such as the Ctrl+C status,
  // fails even when stdout holds a well-formed key. The "not started" row's empty braces give
  // exited false and empty streams, so it maps to unavailable with empty output.
  const Case cases[] = {
      {"key", {true, 0, "key:  s3cret \r\n", ""}, "key:  s3cret", true},
      {"no-break spaces", {true, 0, "\xc2\xa0key:k3y\xc2\xa0\r\n", ""}, "key:k3y", true},
      {"nothing printed", {true, 0, "", ""}, "", true},
      {"noise on stderr", {true, 0, "Yes\r\n", "Exception calling Show\r\n"}, "Yes", true},
      {"exit code 1", {true, 1, "cancel\r\n", ""}, "cancel", false},
      {"exit code of a script error", {true, 255, "No", ""}, "No", false},
      {"killed by Ctrl+C", {true, static_cast<int>(0xC000013Au), "key:abc", ""}, "key:abc", false},
      {"terminated by us", {false, 0, " key:abc\r\n", ""}, "key:abc", false},
      {"not started", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run = mapPowerShellExit(c.exit);
    EXPECT_EQ(run.output, c.wantOutput);
    if (c.wantOk) {
      EXPECT_TRUE(run.err.ok()) << run.err.text();
    } else {
      EXPECT_TRUE(run.err == errDialogUnavailable) << run.err.text();
    }
  }
}

}  // namespace
}  // namespace stridemark
