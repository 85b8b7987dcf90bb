// CallRunner: runs tool calls on their own threads, at most
// kMaxRunningCalls at once, the rest waiting their turn in the order they
// came, and finds them by request ID for a cancellation notice.
//
// Thread rules:
// - add, cancel, reapFinished and shutdown are called from one thread (the
//   session's reader thread).
// - A call thread takes the oldest waiting call, runs it, gives its answer
//   and takes the next; it ends when none waits. A thread is started when a
//   call arrives and fewer are alive; the threads that have ended are
//   joined first, so that however many calls one batch brings, no more
//   than about kMaxRunningCalls threads exist at once.
// - The runner's lock guards the waiting and running calls, their index by
//   request ID and the call threads. No call runs and no answer is given
//   while it is held, so an answer may take a lock of its own (the
//   outbox's) without ever holding both.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"

namespace stridemark {

// At most this many tool calls run at once; later ones wait their turn in
// the order they came.
inline constexpr size_t kMaxRunningCalls = 32;

class CallRunner {
 public:
  // A call's work: its output, or the failure to answer with.
  using Run = std::function<Result<std::string>(const Context&)>;
  // Gives a call's answer; called exactly once per call, unless the call
  // was still waiting when the runner shut down.
  using Answer = std::function<void(const Result<std::string>&)>;
  // How call threads are started: std::thread's way by default, which
  // throws std::system_error when the system has no thread to give.
  using StartThread = std::function<std::thread(std::function<void()>)>;

  explicit CallRunner(StartThread start);
  // Shuts down first when shutdown was not called.
  ~CallRunner();

  // Queues a call under its request ID (as JSON text); a call thread runs
  // it when its turn comes and answers with run's outcome. When no thread
  // can be started and none is alive to take it, the call is answered at
  // once, on this thread, with a failure and never runs.
  void add(const std::string& id, Run run, Answer answer) EXCLUDES(mutex_);

  // Stops the calls with this ID: a running one through its context (its
  // answer is still given when it returns), a waiting one by answering it
  // at once, on this thread, with errContextCanceled; it never runs. A
  // call is cancelled once: a second notice for it finds nothing.
  void cancel(const std::string& id) EXCLUDES(mutex_);

  // Joins the call threads that have ended.
  void reapFinished() EXCLUDES(mutex_);

  // The call threads started and not yet joined, running or ended.
  size_t threadCount() EXCLUDES(mutex_);

  // Drops the waiting calls unanswered, cancels the running ones and waits
  // for every call thread.
  void shutdown() EXCLUDES(mutex_);

 private:
  struct Call;
  using Calls = std::list<Call>;
  // Request IDs of calls not yet cancelled. Ordered, so that no choice of
  // IDs makes a look-up slow.
  using Index = std::multimap<std::string, Calls::iterator>;
  struct Call {
    std::stop_source stop;
    Run run;
    Answer answer;
    bool started = false;   // a call thread took it
    bool answered = false;  // cancelled while waiting, and answered then
    Index::iterator indexed;
    bool inIndex = false;
  };
  struct Worker {
    std::thread thread;
  };
  using Workers = std::list<Worker>;

  void work(Workers::iterator self) EXCLUDES(mutex_);
  void forget(Calls::iterator call) REQUIRES(mutex_);

  const StartThread startThread_;
  Mutex mutex_;
  Calls calls_ GUARDED_BY(mutex_);                          // waiting or running
  Index index_ GUARDED_BY(mutex_);                          // those that a notice can still cancel
  std::deque<Calls::iterator> waiting_ GUARDED_BY(mutex_);  // oldest first
  Workers workers_ GUARDED_BY(mutex_);                      // alive
  Workers ended_ GUARDED_BY(mutex_);                        // returned or about to, not yet joined
  bool ending_ GUARDED_BY(mutex_) = false;
};

}  // namespace stridemark
