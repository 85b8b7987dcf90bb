// The PowerShell runner against a stand-in powershell.exe (built from
// tests/powershell_standin) placed under a private system root. Runs only
// when STRIDEMARK_TEST_POWERSHELL=1, as the Wine test registration sets it.
// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/utf16-windows.h"
#include "dialogs/dialogs.h"
#include "support/environment.h"
#include "support/scoped_env.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

// The windows' PowerShell, answered by the stand-in powershell.exe built
// beside the tests (ctest dialogs_powershell).
TEST_ENVIRONMENT(PowerShellTest, powershell);

std::wstring moduleDir() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring selfPath() {
  wchar_t path[MAX_PATH];
  return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// What the stand-in wrote about itself.
struct Recorded {
  DWORD pid = 0;
  std::vector<std::string> argv;  // as CommandLineToArgvW splits the command line
  DWORD startFlags = 0;           // its start-up information (GetStartupInfoW)
  WORD showWindow = 0;
  std::vector<std::string> env;
};

class PowerShellTest : public testing::Test {
 protected:
  void SetUp() override {
    if (test::getEnv("STRIDEMARK_TEST_POWERSHELL") != "1") {
      GTEST_SKIP() << "needs the stand-in powershell.exe (STRIDEMARK_TEST_POWERSHELL=1)";
    }
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A space in the root checks the quoting of the executable's path.
    root_ = std::wstring(temp) + L"stridemark dialogs " + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(counter++);
    for (const wchar_t* sub : {L"", L"\\System32", L"\\System32\\WindowsPowerShell",
                               L"\\System32\\WindowsPowerShell\\v1.0"}) {
      CreateDirectoryW((root_ + sub).c_str(), nullptr);
    }
    exe_ = root_ + L"\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    ASSERT_TRUE(CopyFileW((moduleDir() + L"powershell_standin.exe").c_str(), exe_.c_str(), FALSE))
        << "powershell_standin.exe must be built beside the tests";
    recordPath_ = root_ + L"\\record.bin";
    set("SystemRoot", root_.c_str());
    set("STRIDEMARK_STANDIN_RECORD", recordPath_.c_str());
    for (const char* name : {"STRIDEMARK_STANDIN_OUTPUT", "STRIDEMARK_STANDIN_EXIT",
                             "STRIDEMARK_STANDIN_WAIT", "STRIDEMARK_STANDIN_STDERR"}) {
      set(name, nullptr);
    }
  }

  void TearDown() override {
    env_.clear();
    if (root_.empty()) return;
    DeleteFileW(recordPath_.c_str());
    DeleteFileW(exe_.c_str());
    for (const wchar_t* sub : {L"\\System32\\WindowsPowerShell\\v1.0",
                               L"\\System32\\WindowsPowerShell", L"\\System32", L""}) {
      RemoveDirectoryW((root_ + sub).c_str());
    }
  }

  // A null value removes the variable until the test ends.
  void set(const char* name, const wchar_t* value) {
    env_.push_back(std::make_unique<test::ScopedEnv>(
        name, value ? std::optional<std::string>(toUtf8(value)) : std::nullopt));
  }

  // Sets what the stand-in answers.
  void answer(const std::string& output, int exitCode) {
    set("STRIDEMARK_STANDIN_OUTPUT", toUtf16(output).c_str());
    set("STRIDEMARK_STANDIN_EXIT", std::to_wstring(exitCode).c_str());
  }

  bool recorded() const {
    return GetFileAttributesW(recordPath_.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  Recorded takeRecord() {
    Recorded r;
    std::ifstream in(recordPath_.c_str(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    DeleteFileW(recordPath_.c_str());
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        items.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    if (items.size() < 3) return r;
    r.pid = static_cast<DWORD>(std::stoul(items[0]));
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(toUtf16(items[1]).c_str(), &argc)) {
      for (int i = 0; i < argc; ++i) r.argv.push_back(toUtf8(argv[i]));
      LocalFree(argv);
    }
    unsigned long flags = 0, show = 0;
    if (sscanf(items[2].c_str(), "%lu %lu", &flags, &show) == 2) {
      r.startFlags = static_cast<DWORD>(flags);
      r.showWindow = static_cast<WORD>(show);
    }
    r.env.assign(items.begin() + 3, items.end());
    return r;
  }

  bool waitForRecord() {
    for (int i = 0; i < 400 && !recorded(); ++i) std::this_thread::sleep_for(50ms);
    return recorded();
  }

  std::wstring root_, exe_, recordPath_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// What matters in each dialog's command text, as the program puts it on the
// command line (tests/powershell_parse parses the scripts themselves).
TEST_F(PowerShellTest, CommandLineOfEachDialog) {
  struct Case {
    DialogKind kind;
    const char* name;
    std::vector<std::string_view> answers;  // the answer texts it can print
    bool readsMessage;
  } cases[] = {
      {DialogKind::KeyWindow, "key-window", {"'key:'", "'cancel'"}, false},
      {DialogKind::Confirmation, "confirmation", {"$answer.ToString()"}, true},
      {DialogKind::Message, "message", {}, true},
  };
  const std::string message = "a \"quoted\" message\\ 0123-secret-looking";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run = dialog(Context(), c.kind, message);
    EXPECT_TRUE(run.err.ok()) << run.err.text();
    Recorded r = takeRecord();
    ASSERT_EQ(r.argv.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(r.argv.begin(), r.argv.begin() + 6),
              (std::vector<std::string>{toUtf8(exe_), "-NoLogo", "-NoProfile", "-NonInteractive",
                                        "-STA", "-Command"}));
    const std::string& text = r.argv[6];
    EXPECT_EQ(text.rfind("$ErrorActionPreference='Stop'; Add-Type -AssemblyName "
                         "System.Windows.Forms; Add-Type -AssemblyName System.Drawing; ",
                         0),
              0u);
    // The message reaches the child only through its environment.
    EXPECT_FALSE(contains(text, "secret-looking"));
    EXPECT_EQ(contains(text, "$env:GARMIN_DIALOG_MESSAGE"), c.readsMessage);
    // Nothing goes through the console's encoder (the OEM code page); an
    // answering script writes UTF-8 bytes to the raw output stream.
    EXPECT_FALSE(contains(text, "[Console]::Out"));
    EXPECT_FALSE(contains(text, "Write-Host"));
    EXPECT_EQ(contains(text, "[Console]::OpenStandardOutput()"), !c.answers.empty());
    EXPECT_EQ(contains(text, "[System.Text.Encoding]::UTF8.GetBytes("), !c.answers.empty());
    for (std::string_view answer : c.answers) {
      EXPECT_TRUE(contains(text, "Write-Answer " + std::string(answer)) ||
                  contains(text, "Write-Answer (" + std::string(answer)))
          << answer;
    }
    // Every window has the hidden TopMost owner: a message box comes to
    // the front only so, and an owned window never takes the show command
    // that Windows keeps for a process's first unowned window.
    EXPECT_TRUE(contains(text,
                         "$owner = New-Object System.Windows.Forms.Form; "
                         "$owner.TopMost = $true; "));
    EXPECT_TRUE(contains(text, "$owner.Dispose()"));
    if (c.kind == DialogKind::KeyWindow) {
      EXPECT_TRUE(contains(text, "$form.TopMost = $true"));
      EXPECT_TRUE(contains(text, "$form.Add_Shown({ $form.Activate(); [void]$box.Focus() })"));
      EXPECT_TRUE(contains(text, "$result = $form.ShowDialog($owner); "));
      EXPECT_FALSE(contains(text, "ShowDialog()"));
      // key-window.ps1 writes the key page's address out; it is this one.
      EXPECT_TRUE(contains(text, "{ Start-Process '" + std::string(kKeyPageUrl) + "' }"));
    } else {
      EXPECT_TRUE(contains(text, "::Show($owner, $env:GARMIN_DIALOG_MESSAGE, "));
    }
    // The owner is made before the window that uses it.
    EXPECT_LT(text.find("$owner = "), text.find("($owner"));
    // No show command reaches the child: with no console window (it starts
    // with CREATE_NO_WINDOW), Windows would apply SW_HIDE to the first
    // window the script shows. Its streams are still handed over.
    EXPECT_TRUE(r.startFlags & STARTF_USESTDHANDLES) << r.startFlags;
    EXPECT_FALSE((r.startFlags & STARTF_USESHOWWINDOW) && r.showWindow == SW_HIDE)
        << r.startFlags << " " << r.showWindow;
  }
}

// A key pasted from a web page often ends in a no-break space. Written as
// UTF-8, the trim removes it; a non-ASCII character inside the key reaches
// the caller intact, whose key check refuses it before Garmin is asked
// (flows_test covers that check).
TEST_F(PowerShellTest, Utf8AnswersAreTrimmedAndReachTheCallerWhole) {
  struct Case {
    const char* output;
    const char* wantKey;
  } cases[] = {
      {"key:k3y-ABC\xc2\xa0", "k3y-ABC"},
      {"key:\xc2\xa0k3y-ABC\xe2\x80\x83\r\n", "\xc2\xa0k3y-ABC"},
      {"key:k3y\xc3\xa9-ABC", "k3y\xc3\xa9-ABC"},
      {"key:k3y\xc2\xa0-ABC", "k3y\xc2\xa0-ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    answer(c.output, 0);
    Result<std::string> key = promptKey(Context());
    ASSERT_TRUE(key.err.ok()) << key.err.text();
    EXPECT_EQ(key.value, c.wantKey);
  }
}

TEST_F(PowerShellTest, MessageAppendedAndInheritedOneDropped) {
  set("Garmin_Dialog_Message", L"inherited");
  set("STRIDEMARK_DIALOG_MARKER", L"kept");
  for (const std::string& message :
       {std::string("Remove the saved Garmin key? \xc3\xbc \xe2\x9c\x93"), std::string(),
        std::string("line one\nline two")}) {
    SCOPED_TRACE(message);
    DialogRun run = dialog(Context(), DialogKind::Confirmation, message);
    EXPECT_TRUE(run.err.ok()) << run.err.text();
    Recorded r = takeRecord();
    int named = 0, markers = 0;
    size_t at = 0, marker = 0;
    for (size_t i = 0; i < r.env.size(); ++i) {
      if (_strnicmp(r.env[i].c_str(), "GARMIN_DIALOG_MESSAGE=", 22) == 0) {
        ++named;
        at = i;
      }
      if (r.env[i] == "STRIDEMARK_DIALOG_MARKER=kept") {
        ++markers;
        marker = i;
      }
    }
    ASSERT_EQ(named, 1);
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(r.env[at], "GARMIN_DIALOG_MESSAGE=" + message);
    // Appended, not sorted in. (Wine adds some variables of its own after
    // it when the child starts, so "last" cannot be checked here.)
    EXPECT_GT(at, marker);
  }
}

// A variable of ours that is not valid Unicode (Windows allows that)
// reaches the window's process as it is.
TEST_F(PowerShellTest, InheritedVariableThatIsNotUnicodePassesUnchanged) {
  const std::wstring value =
      L"a\xD800"
      L"b\xDC00";
  SetEnvironmentVariableW(L"STRIDEMARK_DIALOG_ODD", value.c_str());
  DialogRun run = dialog(Context(), DialogKind::Confirmation, "odd");
  SetEnvironmentVariableW(L"STRIDEMARK_DIALOG_ODD", nullptr);
  EXPECT_TRUE(run.err.ok()) << run.err.text();
  Recorded r = takeRecord();
  const std::string want = toWtf8(L"STRIDEMARK_DIALOG_ODD=" + value);
  EXPECT_NE(std::find(r.env.begin(), r.env.end(), want), r.env.end());
}

TEST_F(PowerShellTest, AnswersBecomeResults) {
  struct Case {
    const char* output;
    int exitCode;
    int stderrBytes;
    const Error* wantErr;  // nullptr: the key
    const char* wantKey;
  };
  const Case keyCases[] = {
      {"key:  s3cret \r\n", 0, 0, nullptr, "  s3cret"},
      {"key:", 0, 0, nullptr, ""},
      {"cancel\r\n", 0, 0, &errDialogCanceled, ""},
      {"cancel", 1, 0, &errDialogUnavailable, ""},
      {"key:abc", -1073741510, 0, &errDialogUnavailable, ""},  // killed by Ctrl+C
      {"Cancel", 0, 0, &errDialogUnavailable, ""},
      // More noise on stderr than a pipe holds must not stall the run.
      {"key:abc", 0, 300000, nullptr, "abc"},
  };
  for (const Case& c : keyCases) {
    SCOPED_TRACE(testing::Message() << c.output << " exit " << c.exitCode);
    answer(c.output, c.exitCode);
    set("STRIDEMARK_STANDIN_STDERR", std::to_wstring(c.stderrBytes).c_str());
    Result<std::string> r = promptKey(Context());
    if (c.wantErr) {
      EXPECT_TRUE(r.err == *c.wantErr) << r.err.text();
    } else {
      EXPECT_TRUE(r.err.ok()) << r.err.text();
      EXPECT_EQ(r.value, c.wantKey);
    }
  }
  set("STRIDEMARK_STANDIN_STDERR", nullptr);

  struct ConfirmCase {
    const char* output;
    int exitCode;
    bool wantOk;
    bool wantYes;
  };
  const ConfirmCase confirmCases[] = {
      {"Yes", 0, true, true},   {"No\r\n", 0, true, false}, {"Yes", 2, false, false},
      {"yes", 0, false, false}, {"", 0, false, false},
  };
  for (const ConfirmCase& c : confirmCases) {
    SCOPED_TRACE(testing::Message() << c.output << " exit " << c.exitCode);
    answer(c.output, c.exitCode);
    Result<bool> r = confirmForget(Context());
    if (c.wantOk) {
      EXPECT_TRUE(r.err.ok()) << r.err.text();
      EXPECT_EQ(r.value, c.wantYes);
    } else {
      EXPECT_TRUE(r.err == errDialogUnavailable) << r.err.text();
    }
  }

  // The output of a failed run is still handed back, trimmed.
  answer("  partial\r\n", 3);
  DialogRun run = dialog(Context(), DialogKind::Message, "hi");
  EXPECT_TRUE(run.err);
  EXPECT_EQ(run.output, "partial");
}

TEST_F(PowerShellTest, CancellingTheCallTerminatesTheChild) {
  set("STRIDEMARK_STANDIN_WAIT", L"1");
  std::stop_source stop;
  auto f = std::async(std::launch::async, [&] { return promptKey(Context(stop.get_token())); });
  ASSERT_TRUE(waitForRecord());
  Recorded r = takeRecord();
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, r.pid);
  ASSERT_NE(child, nullptr);
  stop.request_stop();
  // Generous: only a hang fails here.
  if (f.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the dialog call did not return after cancellation";
    TerminateProcess(child, 1);
  }
  Result<std::string> key = f.get();
  EXPECT_TRUE(key.err == errDialogUnavailable) << key.err.text();
  EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0);
  CloseHandle(child);
}

// Run as a separate process by ChildDiesWithTheProgram: opens the key window
// under the system root it is given (Wine resets SystemRoot in every new
// process) and waits for it.
TEST(DialogHelper, OpensOneDialog) {
  std::optional<std::string> root = test::getEnv("STRIDEMARK_TEST_SYSTEMROOT");
  if (!root) GTEST_SKIP() << "runs only as a helper process";
  SetEnvironmentVariableW(L"SystemRoot", toUtf16(*root).c_str());
  (void)promptKey(Context());
}

TEST_F(PowerShellTest, ChildDiesWithTheProgram) {
  set("STRIDEMARK_STANDIN_WAIT", L"1");
  set("STRIDEMARK_TEST_SYSTEMROOT", root_.c_str());
  std::wstring cmd = L"\"" + selfPath() + L"\" --gtest_filter=DialogHelper.OpensOneDialog";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  bool started = waitForRecord();
  HANDLE child = nullptr;
  if (started) child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, takeRecord().pid);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(started);
  ASSERT_NE(child, nullptr);
  DWORD ended = WaitForSingleObject(child, 10000);
  if (ended != WAIT_OBJECT_0) TerminateProcess(child, 1);
  CloseHandle(child);
  EXPECT_EQ(ended, WAIT_OBJECT_0);
}

TEST_F(PowerShellTest, NoSystemRootNoChild) {
  answer("key:abc", 0);
  std::wstring elsewhere = root_ + L"\\System32";  // no powershell.exe below it
  for (const wchar_t* root : {static_cast<const wchar_t*>(nullptr), L"", elsewhere.c_str()}) {
    SCOPED_TRACE(root ? toUtf8(root) : "unset");
    test::ScopedEnv systemRoot("SystemRoot",
                               root ? std::optional<std::string>(toUtf8(root)) : std::nullopt);
    Result<std::string> r = promptKey(Context());
    EXPECT_TRUE(r.err == errDialogUnavailable) << r.err.text();
    EXPECT_FALSE(recorded());
  }
}

}  // namespace
}  // namespace stridemark
