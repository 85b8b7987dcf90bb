// The child runner on Windows against plain cmd.exe children, and this test
// program itself as a helper where a child must start another process or
// wait (run under Wine by the unit entry).
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/utf16-windows.h"
#include "dialogs/subprocess.h"
#include "dialogs/subprocess-windows.h"
#include "support/platform.h"
#include "support/runner_contract.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

constexpr char kHelperVar[] = "STRIDEMARK_TEST_CHILD_HELPER";
constexpr char kPidFileVar[] = "STRIDEMARK_TEST_CHILD_PIDFILE";
// A variable that is not valid Unicode: Windows allows it, and a child
// must get it as it is.
constexpr wchar_t kOddName[] = L"STRIDEMARK_TEST_ODD";
constexpr wchar_t kOddValue[] =
    L"a\xD800"
    L"b\xDC00";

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

// This test program as a child, acting as RunChildHelper.Acts is told, with
// our environment or the one given.
ChildCommand helper(const std::string& act, const std::filesystem::path& file,
                    std::optional<std::vector<std::string>> env = std::nullopt) {
  std::vector<std::string> told = {std::string(kHelperVar) + "=" + act,
                                   std::string(kPidFileVar) + "=" + file.string()};
  if (env) {
    env->insert(env->end(), told.begin(), told.end());
  } else {
    env = ourEnvironment(told);
  }
  return {selfPath(), {selfPath(), "--gtest_filter=RunChildHelper.Acts"}, std::move(*env)};
}

// The contract's children, made with cmd.exe and this program.
runner_contract::Children children() {
  runner_contract::Children c;
  c.lineEnd = "\r\n";
  c.missingProgram = "C:\\nonexistent\\program.exe";
  c.exitsWith = [](int code) { return cmd("exit /b " + std::to_string(code)); };
  c.writesToBoth = [] { return cmd("echo to out& echo to err>&2& echo more"); };
  c.copies = [](const std::filesystem::path& file, bool toErr) {
    return cmd("type " + file.string() + (toErr ? ">&2" : ""));
  };
  c.says = [](const std::string& word, int code) {
    return cmd("echo " + word + "& exit /b " + std::to_string(code));
  };
  c.waits = [](const std::filesystem::path& pidFile) { return helper("wait", pidFile); };
  c.leavesAHolder = [](const std::filesystem::path& pidFile) { return helper("parent", pidFile); };
  c.recordsEnvironment = [](const std::vector<std::string>& env,
                            const std::filesystem::path& record) {
    return helper("environment", record, env);
  };
  c.environmentIn = [](const std::filesystem::path& record) {
    std::vector<std::string> got;
    std::string all = test::readAll(record);
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      got.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return got;
  };
  return c;
}

// Run as a child by the tests below: "hold" writes its id, says something
// and waits, holding the output it inherited; "parent" starts a "hold"
// grandchild that inherits its output, says "mine" and exits with 4;
// "wait" writes its id and waits; "environment" writes its environment
// block into the file, each entry WTF-8 and ended by a NUL; "odd" exits
// with 0 when it was given kOddVariable exactly, else 1.
TEST(RunChildHelper, Acts) {
  std::optional<std::string> act = test::getEnv(kHelperVar);
  if (!act) GTEST_SKIP() << "runs only as a child of the runner's tests";
  if (*act == "odd") {
    wchar_t value[64];
    DWORD n = GetEnvironmentVariableW(kOddName, value, 64);
    ExitProcess(std::wstring_view(value, n < 64 ? n : 0) == kOddValue ? 0 : 1);
  }
  std::string pidFile = test::getEnv(kPidFileVar).value_or("");
  if (*act == "environment") {
    std::string all;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1) all += toWtf8(e) + '\0';
      FreeEnvironmentStringsW(block);
    }
    test::writeAll(pidFile, all);
    ExitProcess(0);
  }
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

TEST(RunChild, EndsAndOutputs) {
  runner_contract::endsAndOutputs(children(), {{"an NTSTATUS exit code",
                                                cmd("exit /b -1073741510"), true,
                                                static_cast<int>(0xC000013Au), "", ""}});
}

TEST(RunChild, Failures) { runner_contract::failures(children()); }

TEST(RunChild, EnvironmentGivenExactly) { runner_contract::environmentGivenExactly(children()); }

TEST(RunChild, ReturnsWhenTheChildEndsWhileAnotherHoldsItsOutput) {
  runner_contract::returnsWhenTheChildEndsWhileAnotherHoldsItsOutput(children());
}

TEST(RunChild, CancellationEndsTheChild) { runner_contract::cancellationEndsTheChild(children()); }

TEST(RunChild, ConcurrentChildren) { runner_contract::concurrentChildren(children()); }

// An environment entry that is not valid Unicode reaches the child as it is.
TEST(RunChild, EnvironmentEntryThatIsNotUnicode) {
  test::TempDir dir{"child"};
  ChildCommand odd = helper("odd", dir.path / "unused");
  odd.environment.push_back(toWtf8(std::wstring(kOddName) + L"=" + kOddValue));
  Result<ChildExit> r = runChild(Context(), odd);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value.code, 0);
}

// Each argument comes back unchanged from the parser a child's C runtime
// and CommandLineToArgvW use.
TEST(QuoteWindowsArgument, CommandLineRules) {
  struct Case {
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"-NoLogo", "-NoLogo"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\Windows\\System32", "C:\\Windows\\System32"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"$x='y'; Add-Type", "\"$x='y'; Add-Type\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string quoted = quoteWindowsArgument(c.arg);
    EXPECT_EQ(quoted, c.want);
    // The program's name first, as a child's command line has it.
    std::wstring line = L"program.exe " + toUtf16(quoted);
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(n, 2);
    if (n == 2) {
      EXPECT_EQ(toUtf8(argv[1]), c.arg);
    }
    LocalFree(argv);
  }
}

}  // namespace
}  // namespace stridemark
