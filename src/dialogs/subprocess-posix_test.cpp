// The child runner on Linux against plain /bin/sh children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/subprocess.h"
#include "support/environment.h"
#include "support/platform.h"
#include "support/runner_contract.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

// Plain shell children, also through the test runner, which the debian13
// lane points into its chroot: the runner against each system's kernel
// interfaces and libc (ctest dialogs_child, label distro).
TEST_ENVIRONMENT(RunChild, plain);
TEST_ENVIRONMENT(RunChild, children);

ChildCommand shell(const std::string& script,
                   std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  return {"/bin/sh", {"sh", "-c", script}, std::move(env)};
}

// The contract's children, made with /bin/sh.
runner_contract::Children children() {
  runner_contract::Children c;
  c.lineEnd = "\n";
  c.keepsOnlyOwnBytes = true;
  c.environmentExact = true;
  c.missingProgram = "/nonexistent/program";
  c.exitsWith = [](int code) { return shell("exit " + std::to_string(code)); };
  c.writesToBoth = [] { return shell("echo to out; echo to err >&2; echo more"); };
  c.copies = [](const std::filesystem::path& file, bool toErr) {
    return shell("exec cat '" + file.string() + "'" + (toErr ? " >&2" : ""));
  };
  // A moment's sleep first, so that children started together overlap.
  c.says = [](const std::string& word, int code) {
    return shell("sleep 0.1; echo " + word + "; exit " + std::to_string(code));
  };
  c.waits = [](const std::filesystem::path& pidFile) {
    return shell("echo $$ > '" + pidFile.string() + "'; exec sleep 60");
  };
  // The other process writes before and after the child's end; none of it is kept.
  c.leavesAHolder = [](const std::filesystem::path& pidFile) {
    return shell("sh -c 'echo $$ > \"" + pidFile.string() +
                 "\"; echo early; echo early >&2; sleep 0.5; echo late; echo late >&2; "
                 "exec sleep 60' & sleep 0.2; printf 'mine'; exit 4");
  };
  c.recordsEnvironment = [](const std::vector<std::string>& env,
                            const std::filesystem::path& record) {
    return shell("/bin/cat /proc/$$/environ > '" + record.string() + "'", env);
  };
  c.environmentIn = [](const std::filesystem::path& record) {
    std::vector<std::string> got;
    std::istringstream in(test::readAll(record));
    for (std::string e; std::getline(in, e, '\0');) got.push_back(e);
    return got;
  };
  return c;
}

// The process id a child wrote into the file, once it is there.
pid_t pidIn(const std::filesystem::path& file) {
  return static_cast<pid_t>(runner_contract::pidIn(file));
}

TEST(RunChild, EndsAndOutputs) {
  runner_contract::endsAndOutputs(
      children(),
      {
          {"bytes kept as written", shell("printf ' \\001\\377\\r\\n'"), true, 0,
           " \001\377\r\n", ""},
          {"ended by a signal of its own", shell("printf 'said'; kill -TERM $$"), false, 0, "said",
           ""},
          {"stdin reads as empty", shell("read line; echo \"status $? [$line]\""), true, 0,
           "status 1 []\n", ""},
          {"bytes that are not text, at the limit",
           shell("exec head -c " + std::to_string(kChildOutputLimit) + " /dev/zero"), true, 0,
           std::string(kChildOutputLimit, '\0'), ""},
          // Only the child's own bytes count: a program it runs is another writer.
          {"a program it runs", shell("echo mine; /bin/echo theirs; /bin/echo theirs >&2"), true,
           0, "mine\n", ""},
      });
}

TEST(RunChild, Failures) {
  test::TempDir dir{"child"};
  std::filesystem::path script = dir.path / "not-executable";
  test::writeAll(script, "#!/bin/sh\nexit 0\n");
  std::filesystem::path badInterpreter = dir.path / "bad-interpreter";
  test::writeAll(badInterpreter, "#!/nonexistent/sh\nexit 0\n");
  std::filesystem::permissions(badInterpreter, std::filesystem::perms::owner_all);
  runner_contract::failures(
      children(), {
                      {"a script that is not executable", {script.string(), {"x"}, {}},
                       &errChildNotStarted},
                      {"a script whose interpreter is missing",
                       {badInterpreter.string(), {"x"}, {}},
                       &errChildNotStarted},
                      {"a folder", {"/", {"x"}, {}}, &errChildNotStarted},
                      {"a child that never stops writing", shell("exec cat /dev/zero"),
                       &errChildOutputTooLong},
                  });
}

TEST(RunChild, EnvironmentGivenExactly) { runner_contract::environmentGivenExactly(children()); }

TEST(RunChild, ReturnsWhenTheChildEndsWhileAnotherHoldsItsOutput) {
  runner_contract::returnsWhenTheChildEndsWhileAnotherHoldsItsOutput(children());
}

TEST(RunChild, CancellationEndsTheChild) { runner_contract::cancellationEndsTheChild(children()); }

TEST(RunChild, ConcurrentChildren) { runner_contract::concurrentChildren(children()); }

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

}  // namespace
}  // namespace stridemark
