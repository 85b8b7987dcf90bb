#include "server/calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace stridemark {
namespace {

// Calls named by the test: a "quick" one returns at once, the others run
// until the test releases them or they are cancelled. The fixture records
// what ran, what was answered and on which thread.
class CallRunnerTest : public testing::Test {
 protected:
  struct Answered {
    Result<std::string> outcome;
    std::thread::id thread;
  };

  CallRunnerTest()
      : runner_([this](std::function<void()> body) {
          ++starts_;
          if (starts_ > threadLimit_)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
          return std::thread(std::move(body));
        }) {}

  void add(const std::string& id, const std::string& name) {
    runner_.add(
        id,
        [this, name](const Context& ctx) -> Result<std::string> {
          {
            std::lock_guard lock(m_);
            ran_.push_back(name);
            ++running_;
          }
          cv_.notify_all();
          bool quick = name.starts_with("quick");
          while (!quick && !released_ && !ctx.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::lock_guard lock(m_);
          --running_;
          if (ctx.cancelled()) return ctx.err();
          return name;
        },
        [this, name](const Result<std::string>& outcome) {
          std::lock_guard lock(m_);
          if (answers_.count(name)) ++answeredTwice_;
          answers_[name] = {outcome, std::this_thread::get_id()};
          cv_.notify_all();
        });
  }

  void TearDown() override {
    runner_.shutdown();
    EXPECT_EQ(answeredTwice_, 0);
  }

  // Waits (up to 10 s) until done() holds under the fixture's lock.
  template <class F>
  bool waitUntil(F done) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), done);
  }

  void fillEverySlot() {
    for (size_t i = 0; i < kMaxRunningCalls; ++i)
      add("r" + std::to_string(i), "r" + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] { return running_ == static_cast<int>(kMaxRunningCalls); }));
  }

  bool ran(const std::string& name) {
    std::lock_guard lock(m_);
    return std::find(ran_.begin(), ran_.end(), name) != ran_.end();
  }

  std::atomic<size_t> starts_{0};
  size_t threadLimit_ = SIZE_MAX;  // thread starts beyond it fail
  int answeredTwice_ = 0;
  std::atomic<bool> released_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> ran_;
  int running_ = 0;
  std::map<std::string, Answered> answers_;
  CallRunner runner_;  // last: shut down before the state its calls use
};

TEST_F(CallRunnerTest, RunsAtMostTheBoundAndAnswersACancelledWaitingCallAtOnceWithoutRunningIt) {
  fillEverySlot();
  add("w1", "w1");
  add("w2", "w2");
  EXPECT_EQ(starts_, kMaxRunningCalls);
  {
    std::lock_guard lock(m_);
    EXPECT_EQ(running_, static_cast<int>(kMaxRunningCalls));
  }

  runner_.cancel("w1");
  {
    std::lock_guard lock(m_);
    ASSERT_EQ(answers_.count("w1"), 1u);
    EXPECT_EQ(answers_["w1"].outcome.err, errContextCanceled);
    EXPECT_EQ(answers_["w1"].thread, std::this_thread::get_id());
    EXPECT_EQ(answers_.size(), 1u);
  }

  released_ = true;
  ASSERT_TRUE(waitUntil([&] { return answers_.size() == kMaxRunningCalls + 2; }));
  EXPECT_FALSE(ran("w1"));
  EXPECT_TRUE(ran("w2"));
  EXPECT_EQ(answers_["w2"].outcome.value, "w2");
}

TEST_F(CallRunnerTest, OneCallThreadTakesTheWaitingCallsInTheOrderTheyCame) {
  threadLimit_ = 1;  // every later thread fails to start
  for (const char* name : {"a", "b", "c", "d"}) add(name, name);
  EXPECT_EQ(starts_, 4u);
  released_ = true;
  ASSERT_TRUE(waitUntil([&] { return answers_.size() == 4; }));
  std::lock_guard lock(m_);
  EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(CallRunnerTest, ACallWithNoThreadAtAllIsAnsweredAtOnceWithAFailureAndNeverRuns) {
  threadLimit_ = 0;
  add("x", "x");
  std::lock_guard lock(m_);
  ASSERT_EQ(answers_.count("x"), 1u);
  EXPECT_EQ(answers_["x"].outcome.err.text(), "The server could not start this call. Try again.");
  EXPECT_EQ(answers_["x"].thread, std::this_thread::get_id());
  EXPECT_TRUE(ran_.empty());
}

TEST_F(CallRunnerTest, ANoticeStopsEveryCallWithItsIdOnceAndFindsNoFinishedCall) {
  add("q", "quick");
  ASSERT_TRUE(waitUntil([&] { return answers_.count("quick") == 1; }));
  runner_.cancel("q");  // finished: nothing left to stop
  add("x", "x1");
  add("x", "x2");
  add("y", "y");
  ASSERT_TRUE(waitUntil([&] { return running_ == 3; }));
  runner_.cancel("x");
  ASSERT_TRUE(waitUntil([&] { return answers_.size() == 3; }));
  EXPECT_EQ(answers_["x1"].outcome.err, errContextCanceled);
  EXPECT_EQ(answers_["x2"].outcome.err, errContextCanceled);
  EXPECT_EQ(answers_.count("y"), 0u);

  // The ID used again: only the new call is found, not the finished ones.
  add("x", "x3");
  ASSERT_TRUE(waitUntil([&] { return running_ == 2; }));
  runner_.cancel("x");
  ASSERT_TRUE(waitUntil([&] { return answers_.size() == 4; }));
  EXPECT_EQ(answers_["x3"].outcome.err, errContextCanceled);
  runner_.cancel("nobody");
  released_ = true;
  ASSERT_TRUE(waitUntil([&] { return answers_.size() == 5; }));
  EXPECT_EQ(answers_["y"].outcome.value, "y");
}

// A batch hands over all its calls before the reader reaps again. Each call
// here ends its thread before the next comes, so every call starts a new
// one: those that ended must be joined as the new ones start.
TEST_F(CallRunnerTest, ThreadsThatEndedAreJoinedBeforeOthersStart) {
  constexpr size_t kCalls = 300;
  size_t most = 0;
  for (size_t i = 0; i < kCalls; ++i) {
    add(std::to_string(i), "quick" + std::to_string(i));
    most = std::max(most, runner_.threadCount());
    ASSERT_TRUE(waitUntil([&] { return answers_.size() == i + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // its thread returns
  }
  EXPECT_GT(starts_, 2 * kMaxRunningCalls) << "threads were not started anew";
  EXPECT_LE(most, kMaxRunningCalls);
}

TEST_F(CallRunnerTest, ShutdownDropsWaitingCallsAndCancelsAndJoinsRunningOnes) {
  fillEverySlot();
  add("w", "w");
  runner_.shutdown();
  std::lock_guard lock(m_);
  EXPECT_EQ(running_, 0);  // every call thread has returned
  EXPECT_EQ(answers_.size(), kMaxRunningCalls);
  for (const auto& [name, answered] : answers_)
    EXPECT_EQ(answered.outcome.err, errContextCanceled) << name;
  EXPECT_EQ(answers_.count("w"), 0u);
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "w"), 0);
}

}  // namespace
}  // namespace stridemark
