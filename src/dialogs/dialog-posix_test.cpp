// The zenity dialogs, run for real. The tests that need a display run only
// under tests/dialogs/with_xvfb.sh, which sets STRIDEMARK_TEST_DISPLAY=1 and
// DISPLAY; they drive the windows with xdotool like a user at the keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/dialogs.h"

extern char** environ;

namespace stridemark {
namespace {

using namespace std::chrono_literals;

constexpr char kHelperVar[] = "STRIDEMARK_TEST_DIALOG_HELPER";

class ScopedEnv {
 public:
  // A null value unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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

// True once the process has ended: gone from /proc, or a zombie nobody reaped yet.
bool processEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool waitUntilEnded(pid_t pid) {
  for (int i = 0; i < 200 && !processEnded(pid); ++i) std::this_thread::sleep_for(50ms);
  return processEnded(pid);
}

// One window of a zenity child, as the test display shows it.
struct Window {
  std::string id;
  pid_t pid = 0;

  // Types or presses keys into the window (xdotool command words).
  void send(const std::string& words) const {
    shell("xdotool windowfocus --sync " + id + " " + words);
  }
};

// Polls rather than using search --sync: a search can fail on an X error
// while the windows of an earlier dialog are going away.
Window waitForWindow(const std::string& title) {
  Window w;
  for (int i = 0; i < 200 && w.id.empty(); ++i) {
    w.id = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
    if (w.id.empty()) std::this_thread::sleep_for(100ms);
  }
  if (w.id.empty()) return w;
  w.pid = static_cast<pid_t>(atoi(shell("xdotool getwindowpid " + w.id).c_str()));
  // Give GTK a moment to finish mapping before keys arrive.
  std::this_thread::sleep_for(300ms);
  return w;
}

bool windowShown(const std::string& title) {
  return !shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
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

class ZenityTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* on = getenv("STRIDEMARK_TEST_DISPLAY");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "needs tests/dialogs/with_xvfb.sh";
  }
};

TEST_F(ZenityTest, KeyWindowReturnsTypedKeyWithLeadingSpaces) {
  auto f = std::async(std::launch::async, [] { return promptKey(Context()); });
  Window w = waitForWindow("Connect Garmin");
  ASSERT_FALSE(w.id.empty());

  std::vector<std::string> args = procList(w.pid, "cmdline");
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

  // The field has the focus; Tab Tab reaches the save button.
  w.send("type --delay 30 '  k3y-AbC_9  '");
  w.send("key --delay 100 Tab Tab Return");
  Result<std::string> r = finish(f, w);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value, "  k3y-AbC_9");
}

TEST_F(ZenityTest, KeyWindowSavedEmptyGivesEmptyKey) {
  auto f = std::async(std::launch::async, [] { return promptKey(Context()); });
  Window w = waitForWindow("Connect Garmin");
  ASSERT_FALSE(w.id.empty());
  w.send("key --delay 100 Tab Tab Return");
  Result<std::string> r = finish(f, w);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value, "");
}

TEST_F(ZenityTest, KeyWindowEscapeCancels) {
  auto f = std::async(std::launch::async, [] { return promptKey(Context()); });
  Window w = waitForWindow("Connect Garmin");
  ASSERT_FALSE(w.id.empty());
  w.send("type --delay 30 'typed but not saved'");
  w.send("key Escape");
  Result<std::string> r = finish(f, w);
  EXPECT_TRUE(r.err == errDialogCanceled) << r.err.text();
}

TEST_F(ZenityTest, ConfirmationDefaultsToNoAndTabReachesYes) {
  struct Case {
    const char* keys;
    bool want;
  };
  for (Case c : {Case{"Return", false}, Case{"Tab Return", true}}) {
    SCOPED_TRACE(c.keys);
    auto f = std::async(std::launch::async, [] { return confirmForget(Context()); });
    Window w = waitForWindow("Disconnect Garmin");
    ASSERT_FALSE(w.id.empty());
    EXPECT_EQ(procList(w.pid, "cmdline"),
              (std::vector<std::string>{
                  "zenity", "--question", "--title=Disconnect Garmin", "--no-markup",
                  "--text=Remove the saved Garmin key for both Claude and Codex on this computer?",
                  "--ok-label=Yes", "--cancel-label=No", "--default-cancel"}));
    w.send(std::string("key --delay 100 ") + c.keys);
    Result<bool> r = finish(f, w);
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value, c.want);
  }
}

TEST_F(ZenityTest, MessageIsOneArgumentAndReplacesInheritedVariable) {
  ScopedEnv upper("GARMIN_DIALOG_MESSAGE", "inherited");
  ScopedEnv mixed("Garmin_Dialog_Message", "inherited too");
  const std::string text = "Markup stays <b>text</b> & so does C:\\new --info";
  auto f = std::async(std::launch::async, [&] {
    showMessage(text);
    return true;
  });
  Window w = waitForWindow("Stridemark");
  ASSERT_FALSE(w.id.empty());
  EXPECT_EQ(procList(w.pid, "cmdline"),
            (std::vector<std::string>{"zenity", "--info", "--title=Stridemark", "--no-markup",
                                      "--text=" + text}));
  std::vector<std::string> env = procList(w.pid, "environ");
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "GARMIN_DIALOG_MESSAGE=" + text);
  int named = 0;
  for (const std::string& e : env) {
    if (strncasecmp(e.c_str(), "GARMIN_DIALOG_MESSAGE=", 22) == 0) ++named;
  }
  EXPECT_EQ(named, 1);
  w.send("key Return");
  EXPECT_TRUE(finish(f, w));
}

TEST_F(ZenityTest, ChildHasOnlyItsStandardStreams) {
  char path[] = "/tmp/stridemark-dialog-fd-XXXXXX";
  int leaky = mkstemp(path);  // no O_CLOEXEC: the runner must close it itself
  ASSERT_GE(leaky, 0);
  auto f = std::async(std::launch::async, [] { return promptKey(Context()); });
  Window w = waitForWindow("Connect Garmin");
  if (!w.id.empty()) {
    std::string fdDir = "/proc/" + std::to_string(w.pid) + "/fd/";
    EXPECT_EQ(shell("readlink " + fdDir + "0"), "/dev/null");
    EXPECT_EQ(shell("readlink " + fdDir + "1").rfind("pipe:", 0), 0u);
    EXPECT_EQ(shell("readlink " + fdDir + "2").rfind("pipe:", 0), 0u);
    std::string all = shell("for f in " + fdDir + "*; do readlink $f; done");
    EXPECT_EQ(all.find(path), std::string::npos) << all;
    w.send("key Escape");
  }
  finish(f, w);
  close(leaky);
  unlink(path);
  ASSERT_FALSE(w.id.empty());
}

TEST_F(ZenityTest, CancellingTheCallClosesTheWindow) {
  std::stop_source stop;
  auto f = std::async(std::launch::async, [&] { return promptKey(Context(stop.get_token())); });
  Window w = waitForWindow("Connect Garmin");
  ASSERT_FALSE(w.id.empty());
  stop.request_stop();
  // Generous: only a hang fails here.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  Result<std::string> r = f.get();
  EXPECT_TRUE(r.err == errDialogUnavailable) << r.err.text();
  EXPECT_TRUE(processEnded(w.pid));
  EXPECT_FALSE(windowShown("Connect Garmin"));
}

// Run as a separate process by WindowOutlivesNoProgram and by
// tests/dialogs/screenshots.sh: opens one dialog and waits for it.
TEST(DialogHelper, OpensOneDialog) {
  const char* kind = getenv(kHelperVar);
  if (!kind) GTEST_SKIP() << "runs only as a helper process";
  std::string k = kind;
  if (k == "key") promptKey(Context());
  if (k == "confirm") confirmForget(Context());
  if (k == "message") showMessage("Garmin connected. The key is saved on this computer.");
}

TEST_F(ZenityTest, WindowOutlivesNoProgram) {
  std::string self = shell("readlink /proc/" + std::to_string(getpid()) + "/exe");
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.push_back(std::string(kHelperVar) + "=message");
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=DialogHelper.OpensOneDialog";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t helper = 0;
  ASSERT_EQ(posix_spawn(&helper, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  Window w = waitForWindow("Stridemark");
  kill(helper, SIGKILL);
  int status;
  waitpid(helper, &status, 0);
  ASSERT_FALSE(w.id.empty());
  EXPECT_TRUE(waitUntilEnded(w.pid));
}

// Without a usable display the dialogs fail; they never pass for a cancel.
TEST(ZenityUnavailable, NoDisplay) {
  ScopedEnv x("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_TRUE(promptKey(Context()).err == errDialogUnavailable);
  EXPECT_TRUE(confirmForget(Context()).err == errDialogUnavailable);
  EXPECT_TRUE(dialog(Context(), DialogKind::Message, "hello").err);
}

TEST(ZenityUnavailable, DisplayThatCannotBeOpened) {
  if (access("/usr/bin/zenity", X_OK) != 0) GTEST_SKIP() << "zenity is not installed";
  ScopedEnv x("DISPLAY", ":9987");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  Result<std::string> key = promptKey(Context());
  EXPECT_TRUE(key.err == errDialogUnavailable) << key.err.text();
  Result<bool> yes = confirmForget(Context());
  EXPECT_TRUE(yes.err == errDialogUnavailable) << yes.err.text();
}

}  // namespace
}  // namespace stridemark
