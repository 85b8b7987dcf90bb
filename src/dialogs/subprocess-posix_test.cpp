// The child runner on Linux against plain /bin/sh children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/subprocess.h"
#include "support/bytes.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

ChildCommand shell(const std::string& script,
                   std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  return {"/bin/sh", {"sh", "-c", script}, std::move(env)};
}

// The process id a child wrote into the file, once it is there.
pid_t pidIn(const std::filesystem::path& file) {
  for (int i = 0; i < 200; ++i) {
    std::istringstream in(test::readAll(file));
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(25ms);
  }
  return 0;
}

// How a child ended and what it wrote: the cases share this shape.
TEST(RunChild, EndsAndOutputs) {
  const std::string limit = std::to_string(kChildOutputLimit);
  struct Case {
    const char* name;
    std::string script;
    bool exited;
    int code;
    std::string out, errText;
  };
  const Case cases[] = {
      {"exit status 0", "true", true, 0, "", ""},
      {"exit status passed back", "exit 3", true, 3, "", ""},
      {"the highest exit status", "exit 255", true, 255, "", ""},
      {"stdout and stderr apart", "printf 'to out\\n'; printf 'to err' >&2; printf ' more'", true,
       0, "to out\n more", "to err"},
      {"bytes kept as written", "printf ' \\001\\377\\r\\n'", true, 0, " \001\377\r\n", ""},
      {"ended by a signal of its own", "printf 'said'; kill -TERM $$", false, 0, "said", ""},
      {"stdin reads as empty", "read line; echo \"status $? [$line]\"", true, 0, "status 1 []\n",
       ""},
      {"stdout at the limit", "exec head -c " + limit + " /dev/zero", true, 0,
       std::string(kChildOutputLimit, '\0'), ""},
      {"stderr at the limit", "exec head -c " + limit + " /dev/zero >&2", true, 0, "",
       std::string(kChildOutputLimit, '\0')},
      // Only the child's own bytes count: a program it runs is another writer.
      {"a program it runs", "echo mine; /bin/echo theirs; /bin/echo theirs >&2", true, 0, "mine\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildExit> r = runChild(Context(), shell(c.script));
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value.exited, c.exited);
    EXPECT_EQ(r.value.code, c.code);
    EXPECT_TRUE(test::sameBytes(r.value.out, c.out));
    EXPECT_TRUE(test::sameBytes(r.value.errText, c.errText));
  }
}

// Runs that fail, with the error each gives.
TEST(RunChild, Failures) {
  test::TempDir dir{"child"};
  std::filesystem::path plain = dir.path / "not-executable";
  test::writeAll(plain, "#!/bin/sh\nexit 0\n");
  std::filesystem::path badInterpreter = dir.path / "bad-interpreter";
  test::writeAll(badInterpreter, "#!/nonexistent/sh\nexit 0\n");
  std::filesystem::permissions(badInterpreter, std::filesystem::perms::owner_all);
  const std::string over = std::to_string(kChildOutputLimit + 1);
  struct Case {
    const char* name;
    ChildCommand command;
    const Error* want;
  };
  const Case cases[] = {
      {"no such program", {"/nonexistent/program", {"program"}, {}}, &errChildNotStarted},
      {"not executable", {plain.string(), {"x"}, {}}, &errChildNotStarted},
      {"a script whose interpreter is missing",
       {badInterpreter.string(), {"x"}, {}},
       &errChildNotStarted},
      {"a folder", {"/", {"x"}, {}}, &errChildNotStarted},
      {"stdout beyond the limit", shell("exec head -c " + over + " /dev/zero"),
       &errChildOutputTooLong},
      {"stderr beyond the limit", shell("exec head -c " + over + " /dev/zero >&2"),
       &errChildOutputTooLong},
      {"a child that never stops writing", shell("exec cat /dev/zero"), &errChildOutputTooLong},
  };
  // A runner that let a child write for ever would never return: the
  // watchdog ends the wait, and the error shows it.
  std::stop_source stop;
  std::jthread watchdog([&stop](std::stop_token done) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, done, 60s, [] { return false; });
    stop.request_stop();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildExit> r = runChild(Context(stop.get_token()), c.command);
    EXPECT_TRUE(r.err == *c.want) << r.err.text();
  }
}

// The child's environment is the list given, in its order, and nothing of ours.
TEST(RunChild, EnvironmentGivenExactly) {
  test::TempDir dir{"child"};
  std::filesystem::path record = dir.path / "environ";
  setenv("STRIDEMARK_TEST_OURS", "ours", 1);
  const std::vector<std::vector<std::string>> envs = {
      {},
      {"B=2", "A=1", "EMPTY=", "SPACES=a b  c", "UTF8=k\xc3\xa9y"},
  };
  for (const std::vector<std::string>& env : envs) {
    SCOPED_TRACE(testing::PrintToString(env));
    std::filesystem::remove(record);
    Result<ChildExit> r =
        runChild(Context(), shell("/bin/cat /proc/$$/environ > '" + record.string() + "'", env));
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    std::vector<std::string> got;
    std::istringstream in(test::readAll(record));
    for (std::string e; std::getline(in, e, '\0');) got.push_back(e);
    EXPECT_EQ(got, env);
  }
  unsetenv("STRIDEMARK_TEST_OURS");
}

// The child has its three standard streams and nothing else of ours, also
// what we opened without close-on-exec; stdin is /dev/null.
TEST(RunChild, ChildHasOnlyItsStandardStreams) {
  test::TempDir dir{"child"};
  std::filesystem::path pidFile = dir.path / "child";
  // Above the descriptors the runner sets up for the child itself.
  int opened = open((dir.path / "leaky").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  int leaky = fcntl(opened, F_DUPFD, 50);
  close(opened);
  ASSERT_GE(leaky, 50);
  std::stop_source stop;
  auto f = std::async(std::launch::async, [&] {
    return runChild(Context(stop.get_token()),
                    shell("echo $$ > '" + pidFile.string() + "'; exec sleep 60"));
  });
  pid_t child = pidIn(pidFile);
  std::vector<std::string> fds;
  if (child > 0) {
    // The shell's redirection may still be in place for a moment.
    std::this_thread::sleep_for(200ms);
    std::filesystem::path dirOfFds = "/proc/" + std::to_string(child) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(dirOfFds)) {
      std::error_code ec;
      fds.push_back(e.path().filename().string() + " " +
                    std::filesystem::read_symlink(e.path(), ec).string());
    }
  }
  stop.request_stop();
  (void)f.get();
  close(leaky);
  ASSERT_GT(child, 0);
  std::sort(fds.begin(), fds.end());
  ASSERT_EQ(fds.size(), 3u) << testing::PrintToString(fds);
  EXPECT_EQ(fds[0], "0 /dev/null");
  EXPECT_EQ(fds[1].rfind("1 socket:", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2].rfind("2 socket:", 0), 0u) << fds[2];
}

// A child that leaves something it started holding its output open: the
// call returns when the child ends, with the child's own bytes only, and
// what the other process writes before or after is never kept.
TEST(RunChild, ReturnsWhenTheChildEndsWhileAnotherHoldsItsOutput) {
  test::TempDir dir{"child"};
  std::filesystem::path pidFile = dir.path / "grandchild";
  std::string grandchild = "sh -c 'echo $$ > \"" + pidFile.string() +
                           "\"; echo early; echo early >&2; sleep 0.5; echo late; echo late >&2; "
                           "exec sleep 60' & ";
  auto start = std::chrono::steady_clock::now();
  Result<ChildExit> r = runChild(Context(), shell(grandchild + "sleep 0.2; printf 'mine'; exit 4"));
  auto took = std::chrono::steady_clock::now() - start;
  pid_t other = pidIn(pidFile);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_TRUE(r.value.exited);
  EXPECT_EQ(r.value.code, 4);
  EXPECT_EQ(r.value.out, "mine");
  EXPECT_EQ(r.value.errText, "");
  EXPECT_LT(took, 10s);
  ASSERT_GT(other, 0);
  EXPECT_FALSE(test::processEnded(other)) << "the other process was meant to outlive the call";
  kill(other, SIGKILL);
}

// Cancelling the context kills the child at once; nothing is started under
// a context already cancelled.
TEST(RunChild, CancellationEndsTheChild) {
  test::TempDir dir{"child"};
  std::filesystem::path pidFile = dir.path / "child";
  std::stop_source stop;
  auto f = std::async(std::launch::async, [&] {
    return runChild(Context(stop.get_token()),
                    shell("echo $$ > '" + pidFile.string() + "'; exec sleep 60"));
  });
  pid_t child = pidIn(pidFile);
  stop.request_stop();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "the call went on after the cancel";
  Result<ChildExit> r = f.get();
  EXPECT_TRUE(r.err == errContextCanceled) << r.err.text();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(test::processEnded(child));

  std::filesystem::path ran = dir.path / "ran";
  Result<ChildExit> before =
      runChild(Context(stop.get_token()), shell("echo ran > '" + ran.string() + "'"));
  EXPECT_TRUE(before.err == errContextCanceled) << before.err.text();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(ran));
}

// A host may start the program with SIGCHLD ignored (the setting survives
// exec); the runner still learns how its child ended.
TEST(RunChild, ExitStatusWhenStartedWithSigchldIgnored) {
  struct sigaction before {};
  sigaction(SIGCHLD, nullptr, &before);
  signal(SIGCHLD, SIG_IGN);
  Result<ChildExit> r = runChild(Context(), shell("printf 'said'; exit 7"));
  sigaction(SIGCHLD, &before, nullptr);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_TRUE(r.value.exited);
  EXPECT_EQ(r.value.code, 7);
  EXPECT_EQ(r.value.out, "said");
}

// A signal that reaches the child between fork and execve must not run the
// parent's handler there, which would act on the parent's state (the
// server's handler writes to its wake pipes). The child here raises one at
// the earliest moment, from a fork handler; SIGWINCH, whose default is to
// be ignored, so that the program still runs once the handler is gone.
std::atomic<bool> raiseAfterFork{false};
int handledIn = -1;  // the write end of a pipe: each handler run writes its pid

void recordHandler(int) {
  pid_t pid = getpid();
  ssize_t ignored = write(handledIn, &pid, sizeof pid);
  (void)ignored;
}

TEST(RunChild, NoHandlerOfTheParentRunsInTheChild) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(nullptr, nullptr, [] {
      if (raiseAfterFork.load()) raise(SIGWINCH);
    });
  });
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
  handledIn = report[1];
  struct sigaction record {};
  struct sigaction before {};
  record.sa_handler = recordHandler;
  sigemptyset(&record.sa_mask);
  sigaction(SIGWINCH, &record, &before);

  raiseAfterFork = true;
  Result<ChildExit> r = runChild(Context(), shell("exit 0"));
  raiseAfterFork = false;
  sigaction(SIGWINCH, &before, nullptr);
  std::vector<pid_t> ranIn;
  pid_t pid;
  while (read(report[0], &pid, sizeof pid) == sizeof pid) ranIn.push_back(pid);
  close(report[0]);
  close(report[1]);

  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_TRUE(r.value.exited && r.value.code == 0);
  EXPECT_TRUE(ranIn.empty()) << "the handler ran in process " << ranIn[0];
}

// Children run from several threads at once each get their own end and output.
TEST(RunChild, ConcurrentChildren) {
  std::vector<std::future<Result<ChildExit>>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      return runChild(Context(), shell("sleep 0.1; printf " + std::to_string(i) + "; exit " +
                                       std::to_string(i)));
    }));
  }
  for (int i = 0; i < 8; ++i) {
    Result<ChildExit> r = runs[i].get();
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value.code, i);
    EXPECT_EQ(r.value.out, std::to_string(i));
  }
}

}  // namespace
}  // namespace stridemark
