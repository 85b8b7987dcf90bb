// The child runner on Windows against plain cmd.exe children, and this test
// program itself as a helper where a child must start another process or
// wait (run under Wine by the unit_dialogs entry).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/utf16-windows.h"
#include "dialogs/subprocess.h"
#include "support/bytes.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

constexpr char kHelperVar[] = "STRIDEMARK_TEST_CHILD_HELPER";
constexpr char kPidFileVar[] = "STRIDEMARK_TEST_CHILD_PIDFILE";
// A variable that is not valid Unicode: Windows allows it, and a child
// must get it as it is.
constexpr wchar_t kOddName[] = L"STRIDEMARK_TEST_ODD";
constexpr wchar_t kOddValue[] = L"a\xD800" L"b\xDC00";

std::string systemFolder() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return toUtf8(std::wstring_view(dir, n));
}

std::string selfPath() {
  wchar_t path[MAX_PATH];
  return toUtf8(std::wstring_view(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
}

// Our own environment with the variables given added (or replaced).
std::vector<std::string> ourEnvironment(const std::vector<std::string>& added = {}) {
  std::vector<std::string> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::string entry = toUtf8(e);
      bool replaced = false;
      for (const std::string& a : added) {
        replaced = replaced || entry.rfind(a.substr(0, a.find('=') + 1), 0) == 0;
      }
      if (!replaced) env.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// cmd.exe running script; the script may not hold a double quote.
ChildCommand cmd(const std::string& script, std::vector<std::string> env = ourEnvironment()) {
  return {systemFolder() + "\\cmd.exe", {"cmd.exe", "/d", "/c", script}, std::move(env)};
}

// This test program as a child, acting as RunChildHelper.Acts is told.
ChildCommand helper(const std::string& act, const std::filesystem::path& pidFile) {
  return {selfPath(),
          {selfPath(), "--gtest_filter=RunChildHelper.Acts"},
          ourEnvironment({std::string(kHelperVar) + "=" + act,
                          std::string(kPidFileVar) + "=" + pidFile.string()})};
}

// The process id a helper wrote into the file, once it is there.
DWORD pidIn(const std::filesystem::path& file) {
  for (int i = 0; i < 400; ++i) {
    DWORD pid = static_cast<DWORD>(std::atoll(test::readAll(file).c_str()));
    if (pid > 0) return pid;
    std::this_thread::sleep_for(25ms);
  }
  return 0;
}

// Waits up to timeout for the process to end; true once it has.
bool endsWithin(DWORD pid, DWORD timeoutMs) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;  // gone already
  bool ended = WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

void endProcess(DWORD pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

// Run as a child by the tests below: "hold" writes its id, says something
// and waits, holding the output it inherited; "parent" starts a "hold"
// grandchild that inherits its output, says "mine" and exits with 4;
// "wait" writes its id and waits; "odd" exits with 0 when it was given
// kOddVariable exactly, else 1.
TEST(RunChildHelper, Acts) {
  std::optional<std::string> act = test::getEnv(kHelperVar);
  if (!act) GTEST_SKIP() << "runs only as a child of the runner's tests";
  if (*act == "odd") {
    wchar_t value[64];
    DWORD n = GetEnvironmentVariableW(kOddName, value, 64);
    ExitProcess(std::wstring_view(value, n < 64 ? n : 0) == kOddValue ? 0 : 1);
  }
  std::string pidFile = test::getEnv(kPidFileVar).value_or("");
  if (*act == "parent") {
    test::setEnv(kHelperVar, "hold");
    std::wstring line = toUtf16("\"" + selfPath() + "\" --gtest_filter=RunChildHelper.Acts");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
      ExitProcess(99);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::fputs("mine\n", stdout);
    std::fflush(stdout);
    ExitProcess(4);
  }
  test::writeAll(pidFile, std::to_string(GetCurrentProcessId()));
  if (*act == "hold") {
    std::fputs("theirs\n", stdout);
    std::fflush(stdout);
  }
  Sleep(60000);
  ExitProcess(0);
}

// How a child ended and what it wrote: the cases share this shape.
TEST(RunChild, EndsAndOutputs) {
  test::TempDir dir{"child"};
  std::filesystem::path atLimit = dir.path / "at-limit";
  test::writeAll(atLimit, std::string(kChildOutputLimit, 'x'));
  struct Case {
    const char* name;
    std::string script;
    int code;
    std::string out, errText;
  };
  const Case cases[] = {
      {"exit code 0", "exit /b 0", 0, "", ""},
      {"exit code passed back", "exit /b 3", 3, "", ""},
      {"an NTSTATUS exit code", "exit /b -1073741510", static_cast<int>(0xC000013Au), "", ""},
      {"stdout and stderr apart", "echo to out& echo to err>&2& echo more", 0, "to out\r\nmore\r\n",
       "to err\r\n"},
      {"stdout at the limit", "type " + atLimit.string(), 0, std::string(kChildOutputLimit, 'x'),
       ""},
      {"stderr at the limit", "type " + atLimit.string() + ">&2", 0, "",
       std::string(kChildOutputLimit, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildExit> r = runChild(Context(), cmd(c.script));
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_TRUE(r.value.exited);
    EXPECT_EQ(r.value.code, c.code);
    EXPECT_TRUE(test::sameBytes(r.value.out, c.out));
    EXPECT_TRUE(test::sameBytes(r.value.errText, c.errText));
  }
}

// Runs that fail, with the error each gives.
TEST(RunChild, Failures) {
  test::TempDir dir{"child"};
  std::filesystem::path overLimit = dir.path / "over-limit";
  test::writeAll(overLimit, std::string(kChildOutputLimit + 1, 'x'));
  std::filesystem::path notProgram = dir.path / "not-a-program.exe";
  test::writeAll(notProgram, "plain text");
  struct Case {
    const char* name;
    ChildCommand command;
    const Error* want;
  };
  const Case cases[] = {
      {"no such program",
       {"C:\\nonexistent\\program.exe", {"program.exe"}, ourEnvironment()},
       &errChildNotStarted},
      {"not a program", {notProgram.string(), {"x"}, ourEnvironment()}, &errChildNotStarted},
      {"stdout beyond the limit", cmd("type " + overLimit.string()), &errChildOutputTooLong},
      {"stderr beyond the limit", cmd("type " + overLimit.string() + ">&2"),
       &errChildOutputTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildExit> r = runChild(Context(), c.command);
    EXPECT_TRUE(r.err == *c.want) << r.err.text();
  }
}

// The child's environment is the list given and nothing of ours.
TEST(RunChild, EnvironmentGivenExactly) {
  test::setEnv("STRIDEMARK_TEST_OURS", "ours");
  const std::vector<std::string> env = {"SystemRoot=" + test::getEnv("SystemRoot").value_or(""),
                                        "STRIDEMARK_B=2", "STRIDEMARK_A=1",
                                        "STRIDEMARK_SPACES=a b  c"};
  Result<ChildExit> r = runChild(Context(), cmd("set", env));
  test::setEnv("STRIDEMARK_TEST_OURS", std::nullopt);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value.out.find("STRIDEMARK_TEST_OURS"), std::string::npos) << r.value.out;
  for (const std::string& e : env) {
    EXPECT_NE(r.value.out.find(e + "\r\n"), std::string::npos) << e << " missing in\n"
                                                               << r.value.out;
  }
}

// An environment entry that is not valid Unicode reaches the child as it is.
TEST(RunChild, EnvironmentEntryThatIsNotUnicode) {
  test::TempDir dir{"child"};
  ChildCommand odd = helper("odd", dir.path / "unused");
  odd.environment.push_back(toWtf8(std::wstring(kOddName) + L"=" + kOddValue));
  Result<ChildExit> r = runChild(Context(), odd);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value.code, 0);
}

// A child that leaves a process it started holding its output open: the
// call returns when the child ends, and the other process is left running.
TEST(RunChild, ReturnsWhenTheChildEndsWhileAnotherHoldsItsOutput) {
  test::TempDir dir{"child"};
  std::filesystem::path pidFile = dir.path / "grandchild";
  auto start = std::chrono::steady_clock::now();
  Result<ChildExit> r = runChild(Context(), helper("parent", pidFile));
  auto took = std::chrono::steady_clock::now() - start;
  DWORD other = pidIn(pidFile);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_TRUE(r.value.exited);
  EXPECT_EQ(r.value.code, 4);
  EXPECT_NE(r.value.out.find("mine"), std::string::npos) << r.value.out;
  EXPECT_LT(took, 30s);
  ASSERT_GT(other, 0u);
  EXPECT_FALSE(endsWithin(other, 0)) << "the other process was meant to outlive the call";
  endProcess(other);
}

// Cancelling the context ends the child at once; nothing is started under
// a context already cancelled.
TEST(RunChild, CancellationEndsTheChild) {
  test::TempDir dir{"child"};
  std::filesystem::path pidFile = dir.path / "child";
  std::stop_source stop;
  auto f = std::async(std::launch::async,
                      [&] { return runChild(Context(stop.get_token()), helper("wait", pidFile)); });
  DWORD child = pidIn(pidFile);
  stop.request_stop();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "the call went on after the cancel";
  Result<ChildExit> r = f.get();
  EXPECT_TRUE(r.err == errContextCanceled) << r.err.text();
  ASSERT_GT(child, 0u);
  EXPECT_TRUE(endsWithin(child, 5000));

  std::filesystem::path ran = dir.path / "ran";
  Result<ChildExit> before = runChild(Context(stop.get_token()), cmd("echo ran> " + ran.string()));
  EXPECT_TRUE(before.err == errContextCanceled) << before.err.text();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace stridemark
