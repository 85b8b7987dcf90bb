// The Linux dialogs, run for real: zenity, kdialog, and shell stand-ins for
// the answers a real program gives only on a desktop that is hard to build
// here (zenity 4's words for a display it cannot open). The tests that need a
// display run only under tests/dialogs/with_xvfb.sh, which sets
// STRIDEMARK_TEST_DISPLAY=1 and DISPLAY, or tests/wayland/with_sway.sh, which
// sets it and WAYLAND_DISPLAY; they drive the windows with xdotool (on
// Wayland, its stand-in in tests/wayland/bin) like a user at the keyboard.
#include "dialogs/dialog-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/dialogs.h"
#include "support/environment.h"
#include "support/exec_args.h"
#include "support/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

// The real windows need a display: an X server (tests/dialogs/with_xvfb.sh,
// ctest dialogs_xvfb), and most of them also a Wayland compositor with no X
// server (tests/wayland/with_sway.sh, dialogs_wayland). On Wayland, GTK 3
// moves the focus from the key window's link past the field, so the link's
// keys would go elsewhere; kdialog's windows are awaited there only by
// KdialogOnWayland (docs/TESTING.md, wayland). The failures without a
// display, the stand-in answers and the program choice need none, and run
// with the windows too, against each system's programs (label distro).
TEST_ENVIRONMENT(ZenityTest, display);
TEST_ENVIRONMENT(ZenityTest, wayland);
TEST_ENVIRONMENT(ZenityTest.LinkOpensBrowserThatPrints, display);
TEST_ENVIRONMENT(KdialogTest, display);
TEST_ENVIRONMENT(KdialogOnWayland, wayland);
TEST_ENVIRONMENT(ZenityUnavailable, plain);
TEST_ENVIRONMENT(ZenityUnavailable, display);
TEST_ENVIRONMENT(ZenityUnavailable, wayland);
TEST_ENVIRONMENT(KdialogUnavailable, plain);
TEST_ENVIRONMENT(KdialogUnavailable, display);
TEST_ENVIRONMENT(DialogStandIn, plain);
TEST_ENVIRONMENT(DialogStandIn, display);
TEST_ENVIRONMENT(DialogProgramChoice, plain);
TEST_ENVIRONMENT(DialogProgramChoice, display);

constexpr char kHelperVar[] = "STRIDEMARK_TEST_DIALOG_HELPER";

using test::ScopedEnv;

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<std::string> procList(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::vector<std::string> items;
  std::string item;
  while (std::getline(in, item, '\0')) items.push_back(item);
  return items;
}

bool waitUntilEnded(pid_t pid) {
  for (int i = 0; i < 200 && !test::processEnded(pid); ++i) std::this_thread::sleep_for(50ms);
  return test::processEnded(pid);
}

// One window of a dialog child, as the test display shows it.
struct Window {
  std::string id;
  pid_t pid = 0;

  // Types or presses keys into the window (xdotool command words).
  void send(const std::string& words) const {
    shell("xdotool windowfocus --sync " + id + " " + words);
  }
};

// Polls rather than using search --sync: a search can fail on an X error
// while the windows of an earlier dialog are going away. The pattern is an
// extended regular expression for the window's name.
Window waitForWindowNamed(const std::string& pattern) {
  Window w;
  for (int i = 0; i < 200 && w.id.empty(); ++i) {
    w.id = shell("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null | head -n 1");
    if (w.id.empty()) std::this_thread::sleep_for(100ms);
  }
  if (w.id.empty()) return w;
  w.pid = static_cast<pid_t>(atoi(shell("xdotool getwindowpid " + w.id).c_str()));
  // Give the toolkit a moment to finish mapping before keys arrive.
  std::this_thread::sleep_for(300ms);
  return w;
}

// pattern: an extended regular expression for the window's name.
bool windowShown(const std::string& pattern) {
  return !shell("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null").empty();
}

// Waits for a dialog call; if it hangs, ends the child so the test fails
// instead of blocking the whole run.
template <class T>
T finish(std::future<T>& f, const Window& w) {
  if (f.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "dialog call did not return";
    if (w.pid > 0) kill(w.pid, SIGKILL);
  }
  return f.get();
}

bool onTestDisplay() {
  const char* on = getenv("STRIDEMARK_TEST_DISPLAY");
  return on && std::string(on) == "1";
}

// What a Chromium-based browser prints on stdout when one is already running.
constexpr char kBrowserSays[] = "Opening in existing browser session.";

// Ends the processes whose ids a stand-in browser wrote into the file.
void endBrowsers(const std::filesystem::path& pids) {
  std::istringstream in(test::readAll(pids));
  for (pid_t pid; in >> pid;) kill(pid, SIGKILL);
}

// A real dialog program on the test display. The cases both programs share
// are written once here; ZenityTest and KdialogTest say what differs: how a
// caller opens their windows, how the windows are named and answered, and
// the programs' own arguments.
class DialogWindowTest : public testing::Test {
 protected:
  struct ConfirmKeys {
    const char* keys;
    bool want;
  };

  void SetUp() override {
    if (!onTestDisplay()) GTEST_SKIP() << "needs tests/dialogs/with_xvfb.sh";
    if (access(program().path.c_str(), X_OK) != 0) {
      GTEST_SKIP() << program().path << " is not installed";
    }
  }

  virtual DialogProgram program() const = 0;
  // The three dialogs, opened as the program's callers open them.
  virtual Result<std::string> openKeyWindow(const Context& ctx) const = 0;
  virtual Result<bool> openConfirmation() const = 0;
  virtual bool openMessage(const std::string& text) const = 0;
  // An extended regular expression for the name of a window with this title.
  virtual std::string windowName(const std::string& title) const = 0;
  // The keys that press the key window's save button from its field.
  virtual std::string saveKeys() const = 0;
  // Keys pressed in the confirmation and the answer each gives.
  virtual std::vector<ConfirmKeys> confirmKeys() const = 0;
  // Checks the child's arguments for each window.
  virtual void expectKeyWindowArgs(const std::vector<std::string>& args) const = 0;
  virtual void expectConfirmationArgs(const std::vector<std::string>& args) const = 0;
  virtual void expectMessageArgs(const std::vector<std::string>& args,
                                 const std::string& text) const = 0;

  Window waitFor(const std::string& title) const { return waitForWindowNamed(windowName(title)); }

  // Runs call on a thread of its own, waits for the window titled title,
  // lets inspect look at its child, sends it each of sends (xdotool command
  // words) and gives the call's answer. A window that never shows fails.
  template <class Call>
  auto answer(Call call, const std::string& title, const std::vector<std::string>& sends,
              const std::function<void(const Window&)>& inspect = {}) const {
    auto f = std::async(std::launch::async, call);
    Window w = waitFor(title);
    if (w.id.empty()) {
      ADD_FAILURE() << "no window named " << windowName(title);
    } else {
      if (inspect) inspect(w);
      for (const std::string& words : sends) w.send(words);
    }
    return finish(f, w);
  }

  Result<std::string> answerKeyWindow(
      const std::vector<std::string>& sends,
      const std::function<void(const Window&)>& inspect = {}) const {
    return answer([this] { return openKeyWindow(Context()); }, "Connect Garmin", sends, inspect);
  }


 public:
  // The cases both programs run (kBothPrograms below).
  void keyWindowSavesTypedKey() {
    Result<std::string> r =
        answerKeyWindow({"type --delay 30 '  k3y-AbC_9  '", "key --delay 100 " + saveKeys()},
                        [this](const Window& w) {
                          expectKeyWindowArgs(procList(w.pid, "cmdline"));
                          std::vector<std::string> env = procList(w.pid, "environ");
                          ASSERT_FALSE(env.empty());
                          EXPECT_EQ(env.back(), "GARMIN_DIALOG_MESSAGE=");
                        });
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value, "  k3y-AbC_9");
  }

  void keyWindowSavedEmptyGivesEmptyKey() {
    Result<std::string> r = answerKeyWindow({"key --delay 100 " + saveKeys()});
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value, "");
  }

  void keyWindowEscapeCancels() {
    Result<std::string> r =
        answerKeyWindow({"type --delay 30 'typed but not saved'", "key Escape"});
    EXPECT_TRUE(r.err == errDialogCanceled) << r.err.text() << " " << r.value;
  }

  void confirmationAnswers() {
    for (ConfirmKeys c : confirmKeys()) {
      SCOPED_TRACE(c.keys);
      Result<bool> r =
          answer([this] { return openConfirmation(); }, "Disconnect Garmin",
                 {std::string("key --delay 100 ") + c.keys},
                 [this](const Window& w) { expectConfirmationArgs(procList(w.pid, "cmdline")); });
      ASSERT_TRUE(r.err.ok()) << r.err.text();
      EXPECT_EQ(r.value, c.want);
    }
  }

  // The message is the text as given, never markup, and reaches the child
  // once, appended last, whatever the environment had under its name.
  void messageIsTextAndReplacesInheritedVariable() {
    ScopedEnv upper("GARMIN_DIALOG_MESSAGE", "inherited");
    ScopedEnv mixed("Garmin_Dialog_Message", "inherited too");
    const std::string text = "Markup stays <b>text</b> & so does C:\\new --info";
    bool shown = answer([&] { return openMessage(text); }, "Stridemark", {"key Return"},
                        [&](const Window& w) {
                          expectMessageArgs(procList(w.pid, "cmdline"), text);
                          std::vector<std::string> env = procList(w.pid, "environ");
                          ASSERT_FALSE(env.empty());
                          EXPECT_EQ(env.back(), "GARMIN_DIALOG_MESSAGE=" + text);
                          int named = 0;
                          for (const std::string& e : env) {
                            if (strncasecmp(e.c_str(), "GARMIN_DIALOG_MESSAGE=", 22) == 0) ++named;
                          }
                          EXPECT_EQ(named, 1);
                        });
    EXPECT_TRUE(shown);
  }

  void childHasOnlyItsStandardStreams() {
    char path[] = "/tmp/stridemark-dialog-fd-XXXXXX";
    int leaky = mkstemp(path);  // no O_CLOEXEC: the runner must close it itself
    ASSERT_GE(leaky, 0);
    Result<std::string> r = answerKeyWindow({"key Escape"}, [&](const Window& w) {
      std::string fdDir = "/proc/" + std::to_string(w.pid) + "/fd/";
      EXPECT_EQ(shell("readlink " + fdDir + "0"), "/dev/null");
      EXPECT_EQ(shell("readlink " + fdDir + "1").rfind("socket:", 0), 0u);
      EXPECT_EQ(shell("readlink " + fdDir + "2").rfind("socket:", 0), 0u);
      std::string all = shell("for f in " + fdDir + "*; do readlink $f; done");
      EXPECT_EQ(all.find(path), std::string::npos) << all;
    });
    EXPECT_TRUE(r.err == errDialogCanceled) << r.err.text();
    close(leaky);
    unlink(path);
  }

  void cancellingTheCallClosesTheWindow() {
    std::stop_source stop;
    auto f =
        std::async(std::launch::async, [&] { return openKeyWindow(Context(stop.get_token())); });
    Window w = waitFor("Connect Garmin");
    ASSERT_FALSE(w.id.empty());
    stop.request_stop();
    // Generous: only a hang fails here.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    Result<std::string> r = f.get();
    EXPECT_TRUE(r.err == errDialogUnavailable) << r.err.text();
    EXPECT_TRUE(test::processEnded(w.pid));
    EXPECT_FALSE(windowShown(windowName("Connect Garmin")));
  }
};

// zenity, as the program picks it: through the callers' own functions.
class ZenityTest : public DialogWindowTest {
 protected:
  DialogProgram program() const override { return {DialogProgram::Kind::Zenity, kZenityPath}; }
  Result<std::string> openKeyWindow(const Context& ctx) const override { return promptKey(ctx); }
  Result<bool> openConfirmation() const override { return confirmForget(Context()); }
  bool openMessage(const std::string& text) const override {
    showMessage(text);
    return true;
  }
  std::string windowName(const std::string& title) const override { return "^" + title + "$"; }
  // The field has the focus; Tab Tab reaches the save button.
  std::string saveKeys() const override { return "Tab Tab Return"; }
  // No is the default button.
  std::vector<ConfirmKeys> confirmKeys() const override {
    return {{"Return", false}, {"Tab Return", true}, {"Escape", false}};
  }

  void expectKeyWindowArgs(const std::vector<std::string>& args) const override {
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[1], "--forms");
    EXPECT_EQ(args[2], "--title=Connect Garmin");
    EXPECT_EQ(args[3].rfind("--text=Paste your Garmin Personal API key.", 0), 0u) << args[3];
    EXPECT_NE(args[3].find("<a href=\"https://connect.garmin.com/app/settings/personalApiToken\">"
                           "Get or manage your key in Garmin Connect</a>"),
              std::string::npos)
        << args[3];
    EXPECT_EQ(args[4], "--add-password=Key");
    EXPECT_EQ(args[5], "--ok-label=Save and connect");
    EXPECT_EQ(args[6], "--cancel-label=Cancel");
  }
  void expectConfirmationArgs(const std::vector<std::string>& args) const override {
    EXPECT_EQ(args, (std::vector<std::string>{
                        "zenity", "--question", "--title=Disconnect Garmin", "--no-markup",
                        "--text=Remove the saved Garmin key for both Claude and Codex on this "
                        "computer?",
                        "--ok-label=Yes", "--cancel-label=No", "--default-cancel"}));
  }
  void expectMessageArgs(const std::vector<std::string>& args,
                         const std::string& text) const override {
    EXPECT_EQ(args, (std::vector<std::string>{"zenity", "--info", "--title=Stridemark",
                                              "--no-markup", "--text=" + text}));
  }
};

// kdialog's windows, forced even where zenity is installed: the windows of
// KDE desktops without zenity.
const DialogProgram kKdialog{DialogProgram::Kind::Kdialog, kKdialogPath};

Result<std::string> kdialogKeyWindow(const Context& ctx) {
  DialogRun run = runDialog(ctx, DialogKind::KeyWindow, "", kKdialog);
  return parseKeyDialog(run.output, run.err);
}

Result<bool> kdialogConfirmation() {
  DialogRun run = runDialog(
      Context(), DialogKind::Confirmation,
      "Remove the saved Garmin key for both Claude and Codex on this computer?", kKdialog);
  return parseConfirmDialog(run.output, run.err);
}

bool kdialogMessage(const std::string& text) {
  return runDialog(Context(), DialogKind::Message, text, kKdialog).err.ok();
}

class KdialogTest : public DialogWindowTest {
 protected:
  DialogProgram program() const override { return kKdialog; }
  Result<std::string> openKeyWindow(const Context& ctx) const override {
    return kdialogKeyWindow(ctx);
  }
  Result<bool> openConfirmation() const override { return kdialogConfirmation(); }
  bool openMessage(const std::string& text) const override { return kdialogMessage(text); }
  // Qt adds the program's name to the title ("Connect Garmin — KDialog").
  std::string windowName(const std::string& title) const override { return "^" + title + "( |$)"; }
  // The password window saves on Enter.
  std::string saveKeys() const override { return "Return"; }
  // Its question box has Yes as its default button and no option to change that.
  std::vector<ConfirmKeys> confirmKeys() const override {
    return {{"Return", true}, {"Tab Return", false}, {"Escape", false}};
  }

  void expectKeyWindowArgs(const std::vector<std::string>& args) const override {
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "--title=Connect Garmin");
    EXPECT_EQ(args[2].rfind("--password=", 0), 0u) << args[2];
    EXPECT_NE(args[2].find("Paste your Garmin Personal API key."), std::string::npos) << args[2];
    // No link can be clicked in this window: the address itself is shown.
    EXPECT_NE(args[2].find("Get or manage your key in Garmin Connect:\n"
                           "https://connect.garmin.com/app/settings/personalApiToken"),
              std::string::npos)
        << args[2];
  }
  void expectConfirmationArgs(const std::vector<std::string>& args) const override {
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[1], "--title=Disconnect Garmin");
    EXPECT_EQ(args[2].rfind("--yesno=", 0), 0u) << args[2];
    EXPECT_NE(args[2].find("Remove the saved Garmin key"), std::string::npos) << args[2];
    EXPECT_EQ(args[3], "--yes-label=Yes");
    EXPECT_EQ(args[4], "--no-label=No");
  }
  // The text is escaped for kdialog's rich text, so only its markup is looked for.
  void expectMessageArgs(const std::vector<std::string>& args,
                         const std::string& /*text*/) const override {
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "--title=Stridemark");
    EXPECT_EQ(args[2].rfind("--msgbox=", 0), 0u) << args[2];
    EXPECT_EQ(args[2].find("<b>"), std::string::npos) << args[2];
  }
};

// Each case against both programs, registered as TEST_F would name it
// (ZenityTest.KeyWindowEscapeCancels, KdialogTest.KeyWindowEscapeCancels).
struct BothProgramsCase {
  const char* name;
  void (DialogWindowTest::*run)();
};
const BothProgramsCase kBothPrograms[] = {
    {"KeyWindowSavesTypedKeyWithLeadingSpaces", &DialogWindowTest::keyWindowSavesTypedKey},
    {"KeyWindowSavedEmptyGivesEmptyKey", &DialogWindowTest::keyWindowSavedEmptyGivesEmptyKey},
    {"KeyWindowEscapeCancels", &DialogWindowTest::keyWindowEscapeCancels},
    {"ConfirmationAnswers", &DialogWindowTest::confirmationAnswers},
    {"MessageIsTextAndReplacesInheritedVariable",
     &DialogWindowTest::messageIsTextAndReplacesInheritedVariable},
    {"ChildHasOnlyItsStandardStreams", &DialogWindowTest::childHasOnlyItsStandardStreams},
    {"CancellingTheCallClosesTheWindow", &DialogWindowTest::cancellingTheCallClosesTheWindow},
};

template <class Program>
class BothProgramsTest final : public Program {
 public:
  explicit BothProgramsTest(void (DialogWindowTest::*run)()) : run_(run) {}
  void TestBody() override { (this->*run_)(); }

 private:
  void (DialogWindowTest::*run_)();
};

template <class Program>
void registerBothPrograms(const char* suite) {
  for (const BothProgramsCase& c : kBothPrograms) {
    testing::RegisterTest(suite, c.name, nullptr, nullptr, __FILE__, __LINE__,
                          [run = c.run]() -> Program* { return new BothProgramsTest<Program>(run); });
  }
}

[[maybe_unused]] const bool kBothProgramsRegistered = [] {
  registerBothPrograms<ZenityTest>("ZenityTest");
  registerBothPrograms<KdialogTest>("KdialogTest");
  return true;
}();

// The link in zenity's key window, clicked: GTK starts the default https
// handler from inside zenity, and it inherits zenity's stdout. This one
// says what Chromium-based browsers say when one is already running, and
// stays (on stderr too) for a minute. The key is what was typed, and the
// call ends when the window does.
TEST_F(ZenityTest, LinkOpensBrowserThatPrints) {
  test::TempDir dir{"dialog-browser"};
  std::filesystem::path pids = dir.path / "browsers";
  std::filesystem::path browser = dir.path / "browser";
  test::writeAll(browser, "#!/bin/sh\necho $$ >>'" + pids.string() + "'\necho '" + kBrowserSays +
                              "'\necho '" + kBrowserSays + "' >&2\nexec sleep 60\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir.path / "data/applications");
  std::filesystem::create_directories(dir.path / "config");
  test::writeAll(dir.path / "data/applications/stridemark-test-browser.desktop",
                 "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                     " %u\nMimeType=x-scheme-handler/https;\n");
  test::writeAll(
      dir.path / "config/mimeapps.list",
      "[Default Applications]\nx-scheme-handler/https=stridemark-test-browser.desktop\n");
  ScopedEnv data("XDG_DATA_HOME", (dir.path / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path / "config").string());

  auto f = std::async(std::launch::async, [] { return promptKey(Context()); });
  Window w = waitFor("Connect Garmin");
  bool opened = false;
  if (!w.id.empty()) {
    // From the field back to the link, which Enter follows.
    w.send("key shift+Tab");
    w.send("key Return");
    for (int i = 0; i < 100 && !opened; ++i) {
      opened = !test::readAll(pids).empty();
      if (!opened) std::this_thread::sleep_for(100ms);
    }
    w.send("key Tab");
    w.send("type --delay 30 'ABC-def_123'");
    w.send("key --delay 100 " + saveKeys());
  }
  Result<std::string> r = finish(f, w);
  endBrowsers(pids);
  ASSERT_FALSE(w.id.empty());
  EXPECT_TRUE(opened) << "the link started no browser";
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value, "ABC-def_123");
}

// Run as a separate process by WindowOutlivesNoProgram and by
// tests/dialogs/screenshots.sh: opens one dialog and waits for it.
TEST(DialogHelper, OpensOneDialog) {
  const char* kind = getenv(kHelperVar);
  if (!kind) GTEST_SKIP() << "runs only as a helper process";
  std::string k = kind;
  // The answer does not matter: the helper only holds a window open.
  if (k == "key") (void)promptKey(Context());
  if (k == "confirm") (void)confirmForget(Context());
  if (k == "message") showMessage("Garmin connected. The key is saved on this computer.");
}

TEST_F(ZenityTest, WindowOutlivesNoProgram) {
  auto self =
      test::ExecArgs::self("DialogHelper.OpensOneDialog", std::string(kHelperVar) + "=message");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t helper = 0;
  ASSERT_EQ(posix_spawn(&helper, self.path(), &actions, nullptr, self.argv(), self.envp()), 0);
  posix_spawn_file_actions_destroy(&actions);

  Window w = waitFor("Stridemark");
  kill(helper, SIGKILL);
  int status;
  waitpid(helper, &status, 0);
  ASSERT_FALSE(w.id.empty());
  EXPECT_TRUE(waitUntilEnded(w.pid));
}

// Without a usable display the dialogs fail; they never pass for a cancel.
TEST(ZenityUnavailable, NoDisplay) {
  ScopedEnv x("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_TRUE(promptKey(Context()).err == errDialogUnavailable);
  EXPECT_TRUE(confirmForget(Context()).err == errDialogUnavailable);
  EXPECT_TRUE(dialog(Context(), DialogKind::Message, "hello").err);
}

// A display that cannot be opened fails each window; it never passes for a
// Cancel, a No or a closed message box.
void expectDisplayCannotBeOpened(const std::function<Result<std::string>()>& key,
                                 const std::function<Result<bool>()>& confirmation,
                                 const std::function<bool()>& message) {
  ScopedEnv x("DISPLAY", ":9987");
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  Result<std::string> k = key();
  EXPECT_TRUE(k.err == errDialogUnavailable) << k.err.text();
  Result<bool> yes = confirmation();
  EXPECT_TRUE(yes.err == errDialogUnavailable) << yes.err.text();
  EXPECT_FALSE(message());
}

TEST(ZenityUnavailable, DisplayThatCannotBeOpened) {
  if (access(kZenityPath, X_OK) != 0) GTEST_SKIP() << "zenity is not installed";
  expectDisplayCannotBeOpened(
      [] { return promptKey(Context()); }, [] { return confirmForget(Context()); },
      [] { return dialog(Context(), DialogKind::Message, "Done.").err.ok(); });
}

// Inherited exit-status variables would turn zenity's Esc and No into a
// save and a Yes (0) or its save into a cancel (1); the child never sees them.
TEST_F(ZenityTest, InheritedExitStatusVariablesChangeNoAnswer) {
  std::list<ScopedEnv> inherited;
  for (const char* name : {"ZENITY_ESC", "ZENITY_CANCEL", "DIALOG_ESC", "DIALOG_CANCEL"}) {
    inherited.emplace_back(name, "0");
  }
  inherited.emplace_back("ZENITY_OK", "1");
  inherited.emplace_back("DIALOG_OK", "1");
  keyWindowEscapeCancels();
  keyWindowSavesTypedKey();
  confirmationAnswers();
}

// The program itself, started by a host that ignores SIGCHLD (the setting
// survives exec): the forget mode's No and its message box still work.
TEST_F(ZenityTest, ForgetModeUnderHostThatIgnoresSigchld) {
  const char* bin = getenv("STRIDEMARK_TEST_BIN");
  if (!bin) GTEST_SKIP() << "STRIDEMARK_TEST_BIN names no program";
  test::TempDir config{"dialog-config"};
  test::ExecArgs program({bin, "forget"}, "XDG_CONFIG_HOME=" + config.path.string());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGCHLD, SIG_IGN);
    execve(program.path(), program.argv(), program.envp());
    _exit(127);
  }
  Window question = waitFor("Disconnect Garmin");
  if (!question.id.empty()) question.send("key Return");  // No, the default
  Window box = waitFor("Stridemark");
  std::vector<std::string> env =
      box.id.empty() ? std::vector<std::string>{} : procList(box.pid, "environ");
  if (!box.id.empty()) box.send("key Return");
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(question.id.empty());
  ASSERT_FALSE(box.id.empty());
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "GARMIN_DIALOG_MESSAGE=Garmin disconnect canceled.");
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A dialog program made of a shell script, for answers that the real one
// gives only on desktops these tests cannot build.
DialogProgram standIn(const test::TempDir& dir, DialogProgram::Kind kind, const std::string& body) {
  static int made = 0;
  std::filesystem::path path = dir.path / ("standin-" + std::to_string(++made));
  test::writeAll(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return {kind, path.string()};
}

std::string keyOutcome(const Result<std::string>& r) {
  if (r.err == errDialogCanceled) return "canceled";
  if (r.err == errDialogUnavailable) return "unavailable";
  if (r.err) return "error: " + r.err.text();
  return "key:" + r.value;
}

std::string confirmOutcome(const Result<bool>& r) {
  if (r.err == errDialogUnavailable) return "unavailable";
  if (r.err) return "error: " + r.err.text();
  return r.value ? "Yes" : "No";
}

// The answers as the shared parsing takes them, for each way a child of
// each program can end. The status decides, never the words on stdout; a
// display failure named on stderr turns a Cancel status into a failure.
TEST(MapDialogExit, EachProgramAndWindow) {
  struct Case {
    const char* name;
    ChildExit exit;
    const char* key;
    const char* confirm;
    bool messageShown;
  };
  const int cancel = kZenityCancelStatus;
  const char* const fail = "unavailable";
  const char* const gtk3 = "(zenity:7): Gtk-WARNING **: 04:32:00.660: cannot open display: :9\n";
  const char* const gtk4 = "Failed to open display\n";
  const char* const qt = "qt.qpa.xcb: could not connect to display :9\n";
  const char* const warning = "Gtk-Message: GtkDialog mapped without a transient parent.\n";
  const char* const qtWarning = "qt.qpa.xcb: X server does not support XInput 2\n";
  const Case zenity[] = {
      {"save", {true, 0, "  k3y \r\n", ""}, "key:  k3y", "Yes", true},
      {"save with nothing typed", {true, 0, "\n", ""}, "key:", "Yes", true},
      {"save of a key that reads cancel", {true, 0, "cancel\n", ""}, "key:cancel", "Yes", true},
      {"save with toolkit warnings", {true, 0, "k3y\n", warning}, "key:k3y", "Yes", true},
      {"Cancel or Esc", {true, cancel, "", ""}, "canceled", "No", true},
      {"Cancel with an answer on stdout", {true, cancel, "Yes\n", ""}, "canceled", "No", true},
      {"status 1 with nothing said", {true, 1, "", ""}, fail, fail, false},
      {"GTK 3 cannot open the display", {true, 1, "", gtk3}, fail, fail, false},
      {"a Cancel status after GTK 3 failed", {true, cancel, "", gtk3}, fail, fail, false},
      {"a Cancel status after GTK 4 failed", {true, cancel, "", gtk4}, fail, fail, false},
      {"kdialog's Esc status", {true, 2, "", ""}, fail, fail, false},
      {"timeout", {true, 5, "k3y\n", ""}, fail, fail, false},
      {"save, then a nonzero status", {true, 3, "k3y", ""}, fail, fail, false},
      {"ended by a signal after a save", {false, 0, "k3y\n", ""}, fail, fail, false},
  };
  const Case kdialog[] = {
      {"save", {true, 0, "  k3y\n", ""}, "key:  k3y", "Yes", true},
      {"save of a key that reads cancel", {true, 0, "cancel", ""}, "key:cancel", "Yes", true},
      {"save with toolkit warnings", {true, 0, "k3y\n", qtWarning}, "key:k3y", "Yes", true},
      {"Cancel", {true, 1, "", ""}, "canceled", "No", true},
      {"Cancel with an answer on stdout", {true, 1, "key:k3y\n", ""}, "canceled", "No", true},
      // 2 is Esc in a question box; the key window does not take it for a Cancel.
      {"Esc in a question or message box", {true, 2, "", ""}, fail, "No", true},
      {"status 1 after Qt failed", {true, 1, "", qt}, fail, fail, false},
      {"status 2 after Qt failed", {true, 2, "", qt}, fail, fail, false},
      {"zenity's Cancel status", {true, cancel, "", ""}, fail, fail, false},
      {"aborted by Qt", {false, 0, "", qt}, fail, fail, false},
      {"ended by a signal after a save", {false, 0, "k3y\n", ""}, fail, fail, false},
  };
  auto check = [](DialogProgram::Kind program, const Case& c) {
    DialogRun key = mapDialogExit(program, DialogKind::KeyWindow, c.exit);
    EXPECT_EQ(keyOutcome(parseKeyDialog(key.output, key.err)), c.key);
    DialogRun yes = mapDialogExit(program, DialogKind::Confirmation, c.exit);
    EXPECT_EQ(confirmOutcome(parseConfirmDialog(yes.output, yes.err)), c.confirm);
    EXPECT_EQ(mapDialogExit(program, DialogKind::Message, c.exit).err.ok(), c.messageShown);
  };
  for (const Case& c : zenity) {
    SCOPED_TRACE(std::string("zenity: ") + c.name);
    check(DialogProgram::Kind::Zenity, c);
  }
  for (const Case& c : kdialog) {
    SCOPED_TRACE(std::string("kdialog: ") + c.name);
    check(DialogProgram::Kind::Kdialog, c);
  }
}

// A failed run still hands back what the child printed, trimmed.
TEST(MapDialogExit, FailedRunKeepsItsOutputTrimmed) {
  for (DialogProgram::Kind program : {DialogProgram::Kind::Zenity, DialogProgram::Kind::Kdialog}) {
    for (DialogKind kind : {DialogKind::KeyWindow, DialogKind::Confirmation, DialogKind::Message}) {
      DialogRun run = mapDialogExit(program, kind, {false, 0, " \tpartial\r\n", ""});
      EXPECT_TRUE(run.err == errDialogUnavailable);
      EXPECT_EQ(run.output, "partial");
    }
  }
}

TEST(DialogStandIn, ExitStatusesAndWordsBecomeAnswers) {
  using Kind = DialogProgram::Kind;
  struct Case {
    const char* name;
    Kind kind;
    const char* body;
    const char* key;
    const char* confirm;
    bool messageShown;
  };
  const Case cases[] = {
      {"GTK 3 cannot open the display", Kind::Zenity,
       "echo '(zenity:7): Gtk-WARNING **: 04:32:00.660: cannot open display: :9' >&2; exit 1",
       "unavailable", "unavailable", false},
      {"GTK 4 cannot open the display", Kind::Zenity, "echo 'Failed to open display' >&2; exit 1",
       "unavailable", "unavailable", false},
      {"status 1 with nothing said", Kind::Zenity, "exit 1", "unavailable", "unavailable", false},
      {"Cancel", Kind::Zenity, "exit \"$ZENITY_CANCEL\"", "canceled", "No", true},
      {"Esc", Kind::Zenity, "exit \"$ZENITY_ESC\"", "canceled", "No", true},
      {"a cancel status after the display failed", Kind::Zenity,
       "echo 'Failed to open display' >&2; exit \"$ZENITY_CANCEL\"", "unavailable", "unavailable",
       false},
      {"save", Kind::Zenity, "printf '  k3y \\n'", "key:  k3y", "Yes", true},
      {"save, then a nonzero status", Kind::Zenity, "printf 'k3y'; exit 3", "unavailable",
       "unavailable", false},
      {"terminated", Kind::Zenity, "kill -TERM $$", "unavailable", "unavailable", false},
      {"Qt cannot connect to the display", Kind::Kdialog,
       "echo 'qt.qpa.xcb: could not connect to display :9' >&2; ulimit -c 0; kill -ABRT $$",
       "unavailable", "unavailable", false},
      {"kdialog status 1 after the display failed", Kind::Kdialog,
       "echo 'qt.qpa.xcb: could not connect to display :9' >&2; exit 1", "unavailable",
       "unavailable", false},
      {"kdialog Cancel", Kind::Kdialog, "exit 1", "canceled", "No", true},
      {"kdialog Esc in a question or message box", Kind::Kdialog, "exit 2", "unavailable", "No",
       true},
      {"kdialog save", Kind::Kdialog, "printf '  k3y\\n'", "key:  k3y", "Yes", true},
  };
  test::TempDir dir{"dialog"};
  ScopedEnv x("DISPLAY", ":9");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogProgram program = standIn(dir, c.kind, c.body);
    DialogRun key = runDialog(Context(), DialogKind::KeyWindow, "", program);
    EXPECT_EQ(keyOutcome(parseKeyDialog(key.output, key.err)), c.key);
    DialogRun yes = runDialog(Context(), DialogKind::Confirmation, "Remove?", program);
    EXPECT_EQ(confirmOutcome(parseConfirmDialog(yes.output, yes.err)), c.confirm);
    EXPECT_EQ(runDialog(Context(), DialogKind::Message, "Done.", program).err.ok(), c.messageShown);
  }
}

// The child's whole environment: inherited variables that change zenity's
// exit statuses are dropped (any program), everything else is kept, and the
// message comes last.
TEST(DialogStandIn, ChildEnvironment) {
  const char* const statusVars[] = {
      "ZENITY_OK", "ZENITY_CANCEL", "ZENITY_ESC", "ZENITY_ERROR", "ZENITY_EXTRA", "ZENITY_TIMEOUT",
      "DIALOG_OK", "DIALOG_CANCEL", "DIALOG_ESC", "DIALOG_ERROR", "DIALOG_EXTRA", "DIALOG_TIMEOUT"};
  std::list<ScopedEnv> inherited;
  for (const char* name : statusVars) inherited.emplace_back(name, "0");
  inherited.emplace_back("STRIDEMARK_TEST_KEPT", "kept");
  inherited.emplace_back("DISPLAY", ":9");

  test::TempDir dir{"dialog"};
  std::filesystem::path record = dir.path / "environ";
  for (DialogProgram::Kind kind : {DialogProgram::Kind::Zenity, DialogProgram::Kind::Kdialog}) {
    bool zenity = kind == DialogProgram::Kind::Zenity;
    SCOPED_TRACE(zenity ? "zenity" : "kdialog");
    std::filesystem::remove(record);
    DialogProgram program = standIn(dir, kind, "cat /proc/$$/environ > '" + record.string() + "'");
    ASSERT_TRUE(runDialog(Context(), DialogKind::Message, "Done.", program).err.ok());

    std::vector<std::string> env;
    std::istringstream in(test::readAll(record));
    for (std::string e; std::getline(in, e, '\0');) env.push_back(e);
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.back(), "GARMIN_DIALOG_MESSAGE=Done.");
    EXPECT_NE(std::find(env.begin(), env.end(), "STRIDEMARK_TEST_KEPT=kept"), env.end());
    std::vector<std::string> statuses;
    for (const std::string& e : env) {
      for (const char* name : statusVars) {
        if (e.rfind(std::string(name) + "=", 0) == 0) statuses.push_back(e);
      }
    }
    if (!zenity) {
      EXPECT_TRUE(statuses.empty()) << testing::PrintToString(statuses);
      continue;
    }
    // zenity is given its own statuses for Cancel and Esc: one each, the
    // one its answers are read with, and neither the one of a save (0) nor
    // the one of a failure (1).
    ASSERT_EQ(statuses.size(), 2u) << testing::PrintToString(statuses);
    for (const std::string& e : statuses) {
      EXPECT_TRUE(e.rfind("ZENITY_CANCEL=", 0) == 0 || e.rfind("ZENITY_ESC=", 0) == 0) << e;
      std::string value = e.substr(e.find('=') + 1);
      EXPECT_EQ(value, std::to_string(kZenityCancelStatus));
      EXPECT_NE(value, "0");
      EXPECT_NE(value, "1");
    }
  }
}

// The key window's link starts the user's browser from inside the dialog
// program, and the browser inherits its stdout and stderr: what it prints,
// before or after the answer, and for however long it runs, is never part
// of the answer, and the call ends with the dialog program.
TEST(DialogStandIn, BrowserStartedFromTheWindow) {
  test::TempDir dir{"dialog"};
  std::filesystem::path pids = dir.path / "browsers";
  // A browser process of its own (not the stand-in): records its id, says
  // something on both streams, and keeps them open for a minute.
  std::string browser = "sh -c 'echo $$ >>\"" + pids.string() + "\"; echo \"" + kBrowserSays +
                        "\"; echo \"" + kBrowserSays + " cannot open display\" >&2; " +
                        "exec sleep 60' &";
  struct Case {
    const char* name;
    std::string body;
    const char* key;
  };
  // CANCEL stands for the program's Cancel status.
  const Case cases[] = {
      {"the browser speaks before the save", browser + " sleep 0.5; printf 'ABC-def_123\\n'",
       "key:ABC-def_123"},
      {"the browser speaks after the save", "printf 'ABC-def_123'; " + browser + " sleep 0.5",
       "key:ABC-def_123"},
      {"the browser speaks, then Cancel", browser + " sleep 0.5; exit CANCEL", "canceled"},
      {"a browser that never stops talking",
       "(while :; do echo '" + std::string(kBrowserSays) + "'; done) & echo $! >>\"" +
           pids.string() + "\"; sleep 0.5; printf 'ABC-def_123'",
       "key:ABC-def_123"},
  };
  ScopedEnv x("DISPLAY", ":9");
  for (DialogProgram::Kind kind : {DialogProgram::Kind::Zenity, DialogProgram::Kind::Kdialog}) {
    bool zenity = kind == DialogProgram::Kind::Zenity;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zenity ? "zenity: " : "kdialog: ") + c.name);
      std::string body = c.body;
      if (size_t at = body.find("CANCEL"); at != std::string::npos) {
        body.replace(at, 6, zenity ? "\"$ZENITY_CANCEL\"" : "1");
      }
      DialogProgram program = standIn(dir, kind, body);
      auto start = std::chrono::steady_clock::now();
      DialogRun run = runDialog(Context(), DialogKind::KeyWindow, "", program);
      auto took = std::chrono::steady_clock::now() - start;
      endBrowsers(pids);
      std::filesystem::remove(pids);
      std::string outcome = keyOutcome(parseKeyDialog(run.output, run.err));
      if (outcome.size() > 200) {
        outcome = outcome.substr(0, 200) + "... (" + std::to_string(outcome.size()) + " bytes)";
      }
      EXPECT_EQ(outcome, c.key);
      // The browsers run for a minute; the call ended with the stand-in.
      EXPECT_LT(took, 20s);
    }
  }
}

// Qt 5 takes its X11 backend unless told otherwise, so kdialog with only a
// Wayland display is told to take Wayland; zenity (GTK) finds it alone, and
// a choice made already is kept.
TEST(DialogStandIn, QtBackendWithOnlyWayland) {
  struct Case {
    const char* name;
    std::optional<std::string> display, platform;
    std::vector<std::string> kdialogGets;  // the child's QT_QPA_PLATFORM entries
  };
  const Case cases[] = {
      {"only Wayland", std::nullopt, std::nullopt, {"QT_QPA_PLATFORM=wayland;xcb"}},
      {"Wayland and X", ":9", std::nullopt, {}},
      {"Wayland and an empty X display", "", std::nullopt, {"QT_QPA_PLATFORM=wayland;xcb"}},
      {"only Wayland, a backend chosen", std::nullopt, "xcb", {"QT_QPA_PLATFORM=xcb"}},
  };
  test::TempDir dir{"dialog"};
  std::filesystem::path record = dir.path / "environ";
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
  for (const Case& c : cases) {
    ScopedEnv x("DISPLAY", c.display);
    ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    for (DialogProgram::Kind kind : {DialogProgram::Kind::Zenity, DialogProgram::Kind::Kdialog}) {
      bool zenity = kind == DialogProgram::Kind::Zenity;
      SCOPED_TRACE(std::string(zenity ? "zenity: " : "kdialog: ") + c.name);
      std::filesystem::remove(record);
      DialogProgram program =
          standIn(dir, kind, "cat /proc/$$/environ > '" + record.string() + "'");
      ASSERT_TRUE(runDialog(Context(), DialogKind::Message, "Done.", program).err.ok());
      std::vector<std::string> got;
      std::istringstream in(test::readAll(record));
      for (std::string e; std::getline(in, e, '\0');) {
        if (e.rfind("QT_QPA_PLATFORM=", 0) == 0) got.push_back(e);
      }
      std::vector<std::string> want = c.kdialogGets;
      if (zenity && !c.platform) want.clear();
      EXPECT_EQ(got, want);
    }
  }
}

TEST(DialogProgramChoice, ZenityFirstThenKdialog) {
  struct Case {
    std::vector<std::string> installed;
    std::optional<DialogProgram::Kind> want;
  };
  const Case cases[] = {
      {{"/usr/bin/zenity", "/usr/bin/kdialog"}, DialogProgram::Kind::Zenity},
      {{"/usr/bin/zenity"}, DialogProgram::Kind::Zenity},
      {{"/usr/bin/kdialog"}, DialogProgram::Kind::Kdialog},
      {{}, std::nullopt},
      // Found on the search path only: never used.
      {{"zenity", "kdialog", "/usr/local/bin/zenity"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.installed));
    std::optional<DialogProgram> p = chooseDialogProgram([&](const std::string& path) {
      return std::find(c.installed.begin(), c.installed.end(), path) != c.installed.end();
    });
    ASSERT_EQ(p.has_value(), c.want.has_value());
    if (!p) continue;
    EXPECT_TRUE(p->kind == *c.want);
    EXPECT_EQ(p->path,
              p->kind == DialogProgram::Kind::Zenity ? "/usr/bin/zenity" : "/usr/bin/kdialog");
  }
}

// A Wayland compositor and no X server, as a host that dropped
// XDG_SESSION_TYPE leaves it: Qt would pick X11 and abort, and the key
// window would never show. Run by tests/wayland/run.sh. Only the window's
// showing is awaited: Qt 5.15's Wayland client can hang at exit here.
TEST(KdialogOnWayland, KeyWindowShows) {
  if (!onTestDisplay()) GTEST_SKIP() << "needs tests/wayland/with_sway.sh";
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const char* x = getenv("DISPLAY");
  if (!wayland || !*wayland || (x && *x)) GTEST_SKIP() << "needs Wayland and no X display";
  if (access(kKdialogPath, X_OK) != 0) GTEST_SKIP() << "kdialog is not installed";
  ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  std::stop_source stop;
  auto f =
      std::async(std::launch::async, [&] { return kdialogKeyWindow(Context(stop.get_token())); });
  Window w = waitForWindowNamed("^Connect Garmin( |$)");
  stop.request_stop();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  Result<std::string> r = f.get();
  EXPECT_FALSE(w.id.empty()) << "no key window on Wayland";
  EXPECT_TRUE(r.err == errDialogUnavailable) << r.err.text();
}

TEST(KdialogUnavailable, DisplayThatCannotBeOpened) {
  if (access(kKdialogPath, X_OK) != 0) GTEST_SKIP() << "kdialog is not installed";
  expectDisplayCannotBeOpened([] { return kdialogKeyWindow(Context()); }, kdialogConfirmation,
                              [] { return kdialogMessage("Done."); });
}

}  // namespace
}  // namespace stridemark
