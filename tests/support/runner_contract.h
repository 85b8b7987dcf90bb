// What the child runner (dialogs/subprocess.h) must do on every platform,
// written once and run by each platform's test file with children made of
// what that platform has (sh on Linux, cmd.exe and the test program itself
// on Windows):
//
//   TEST(RunChild, Failures) { runner_contract::failures(children()); }
//
// A platform adds the cases only it can show to the tables of
// endsAndOutputs and failures, and keeps whole tests of its own beside.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/subprocess.h"
#include "support/bytes.h"
#include "support/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark::runner_contract {

using Path = std::filesystem::path;

// How a platform makes the children the cases run.
struct Children {
  // What ends each line a child below writes ("\n", or "\r\n" from cmd.exe).
  std::string lineEnd;
  // Whether only the child's own bytes are collected (Linux), not those of
  // a process it started.
  bool keepsOnlyOwnBytes = false;
  // Whether the child's environment is exactly the list given; else the
  // system may add to it (Wine does), and the list must be there in order.
  bool environmentExact = false;
  // An absolute path where there is no program.
  std::string missingProgram;

  // Ends with code, writing nothing.
  std::function<ChildCommand(int code)> exitsWith;
  // Writes the line "to out" to stdout, then "to err" to stderr, then
  // "more" to stdout, and ends with 0.
  std::function<ChildCommand()> writesToBoth;
  // Writes the file's bytes to stdout (to stderr with toErr), ends with 0.
  std::function<ChildCommand(const Path& file, bool toErr)> copies;
  // Writes word and a line end to stdout, and ends with code.
  std::function<ChildCommand(const std::string& word, int code)> says;
  // Writes its process id into pidFile, then waits a minute.
  std::function<ChildCommand(const Path& pidFile)> waits;
  // Starts a process that writes its id into pidFile, writes to the
  // child's output and holds it open for a minute; then writes "mine" and
  // ends with 4.
  std::function<ChildCommand(const Path& pidFile)> leavesAHolder;
  // Runs with the environment env (and what the platform's child needs to
  // act) and writes the environment it got into record; environmentIn
  // reads that record back.
  std::function<ChildCommand(const std::vector<std::string>& env, const Path& record)>
      recordsEnvironment;
  std::function<std::vector<std::string>(const Path& record)> environmentIn;
};

// The process id a child wrote into the file, once it is there; 0 when it
// never came.
inline long pidIn(const Path& file) {
  for (int i = 0; i < 400; ++i) {
    long pid = std::atol(test::readAll(file).c_str());
    if (pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

// True once the process has ended, waiting up to about five seconds.
inline bool endsSoon(long pid) {
  for (int i = 0; i < 200 && !test::processEnded(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return test::processEnded(pid);
}

struct EndCase {
  const char* name;
  ChildCommand command;
  bool exited;
  int code;
  std::string out, errText;
};

// How a child ended and what it wrote, for the cases every platform shows
// and those in more.
inline void endsAndOutputs(const Children& c, std::vector<EndCase> more = {}) {
  test::TempDir dir{"child"};
  Path atLimit = dir.path / "at-limit";
  test::writeAll(atLimit, std::string(kChildOutputLimit, 'x'));
  const std::string& nl = c.lineEnd;
  std::vector<EndCase> cases = {
      {"exit status 0", c.exitsWith(0), true, 0, "", ""},
      {"exit status passed back", c.exitsWith(3), true, 3, "", ""},
      {"the highest exit status", c.exitsWith(255), true, 255, "", ""},
      {"stdout and stderr apart", c.writesToBoth(), true, 0, "to out" + nl + "more" + nl,
       "to err" + nl},
      {"stdout at the limit", c.copies(atLimit, false), true, 0,
       std::string(kChildOutputLimit, 'x'), ""},
      {"stderr at the limit", c.copies(atLimit, true), true, 0, "",
       std::string(kChildOutputLimit, 'x')},
  };
  for (EndCase& m : more) cases.push_back(std::move(m));
  for (const EndCase& k : cases) {
    SCOPED_TRACE(k.name);
    Result<ChildExit> r = runChild(Context(), k.command);
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value.exited, k.exited);
    EXPECT_EQ(r.value.code, k.code);
    EXPECT_TRUE(test::sameBytes(r.value.out, k.out));
    EXPECT_TRUE(test::sameBytes(r.value.errText, k.errText));
  }
}

struct FailCase {
  const char* name;
  ChildCommand command;
  const Error* want;
};

// Runs that fail, with the error each gives, for the cases every platform
// shows and those in more.
inline void failures(const Children& c, std::vector<FailCase> more = {}) {
  test::TempDir dir{"child"};
  Path overLimit = dir.path / "over-limit";
  test::writeAll(overLimit, std::string(kChildOutputLimit + 1, 'x'));
  Path notProgram = dir.path / "not-a-program.exe";
  test::writeAll(notProgram, "plain text\n");
  std::vector<FailCase> cases = {
      {"no such program", {c.missingProgram, {"program"}, {}}, &errChildNotStarted},
      {"not a program", {notProgram.string(), {"x"}, {}}, &errChildNotStarted},
      {"stdout beyond the limit", c.copies(overLimit, false), &errChildOutputTooLong},
      {"stderr beyond the limit", c.copies(overLimit, true), &errChildOutputTooLong},
  };
  for (FailCase& m : more) cases.push_back(std::move(m));
  // A runner that let a child write for ever would never return: the
  // watchdog ends the wait, and the error shows it.
  std::stop_source stop;
  std::jthread watchdog([&stop](std::stop_token done) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, done, std::chrono::seconds(60), [] { return false; });
    stop.request_stop();
  });
  for (const FailCase& k : cases) {
    SCOPED_TRACE(k.name);
    Result<ChildExit> r = runChild(Context(stop.get_token()), k.command);
    EXPECT_TRUE(r.err == *k.want) << r.err.text();
  }
}

// The child's environment is the list given, in its order, and nothing of
// ours.
inline void environmentGivenExactly(const Children& c) {
  test::TempDir dir{"child"};
  Path record = dir.path / "environment";
  test::ScopedEnv ours("STRIDEMARK_TEST_OURS", "ours");
  const std::vector<std::vector<std::string>> envs = {
      {},
      {"B=2", "A=1", "EMPTY=", "SPACES=a b  c", "UTF8=k\xc3\xa9y"},
  };
  for (const std::vector<std::string>& env : envs) {
    SCOPED_TRACE(testing::PrintToString(env));
    std::filesystem::remove(record);
    Result<ChildExit> r = runChild(Context(), c.recordsEnvironment(env, record));
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    ASSERT_TRUE(std::filesystem::exists(record)) << "the child wrote no record";
    std::vector<std::string> got = c.environmentIn(record);
    if (c.environmentExact) {
      EXPECT_EQ(got, env);
      continue;
    }
    size_t next = 0;
    for (const std::string& e : got) {
      EXPECT_NE(e.rfind("STRIDEMARK_TEST_OURS=", 0), 0u) << "ours reached the child";
      if (next < env.size() && e == env[next]) ++next;
    }
    EXPECT_EQ(next, env.size()) << "not all there in order: " << testing::PrintToString(got);
  }
}

// A child that leaves a process it started holding its output open: the
// call returns when the child ends, not a minute later, and the other
// process is left running.
inline void returnsWhenTheChildEndsWhileAnotherHoldsItsOutput(const Children& c) {
  test::TempDir dir{"child"};
  Path pidFile = dir.path / "grandchild";
  auto start = std::chrono::steady_clock::now();
  Result<ChildExit> r = runChild(Context(), c.leavesAHolder(pidFile));
  auto took = std::chrono::steady_clock::now() - start;
  long other = pidIn(pidFile);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_TRUE(r.value.exited);
  EXPECT_EQ(r.value.code, 4);
  if (c.keepsOnlyOwnBytes) {
    EXPECT_EQ(r.value.out, "mine");
    EXPECT_EQ(r.value.errText, "");
  } else {
    EXPECT_NE(r.value.out.find("mine"), std::string::npos) << r.value.out;
  }
  EXPECT_LT(took, std::chrono::seconds(30));
  ASSERT_GT(other, 0);
  EXPECT_FALSE(test::processEnded(other)) << "the other process was meant to outlive the call";
  test::endProcess(other);
}

// Cancelling the context ends the child at once; nothing is started under
// a context already cancelled.
inline void cancellationEndsTheChild(const Children& c) {
  test::TempDir dir{"child"};
  Path pidFile = dir.path / "child";
  std::stop_source stop;
  auto f = std::async(std::launch::async,
                      [&] { return runChild(Context(stop.get_token()), c.waits(pidFile)); });
  long child = pidIn(pidFile);
  stop.request_stop();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the call went on after the cancel";
  Result<ChildExit> r = f.get();
  EXPECT_TRUE(r.err == errContextCanceled) << r.err.text();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(endsSoon(child));

  Path started = dir.path / "started";
  Result<ChildExit> before = runChild(Context(stop.get_token()), c.waits(started));
  EXPECT_TRUE(before.err == errContextCanceled) << before.err.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(started));
}

// Children run from several threads at once each get their own end and
// output.
inline void concurrentChildren(const Children& c) {
  std::vector<std::future<Result<ChildExit>>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [&c, i] {
      return runChild(Context(), c.says("child" + std::to_string(i), i));
    }));
  }
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Result<ChildExit> r = runs[i].get();
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.value.code, i);
    EXPECT_EQ(r.value.out, "child" + std::to_string(i) + c.lineEnd);
  }
}

}  // namespace stridemark::runner_contract
