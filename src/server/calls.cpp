#include "server/calls.h"

#include <system_error>
#include <vector>

namespace stridemark {

CallRunner::CallRunner(StartThread start) : startThread_(std::move(start)) {}

CallRunner::~CallRunner() { shutdown(); }

void CallRunner::add(const std::string& id, Run run, Answer answer) {
  // A batch of calls comes in one go: the threads that ended meanwhile go
  // before another is started.
  reapFinished();
  MutexLock lock(mutex_);
  auto call = calls_.emplace(calls_.end());
  call->run = std::move(run);
  call->answer = std::move(answer);
  call->indexed = index_.emplace(id, call);
  call->inIndex = true;
  waiting_.push_back(call);
  if (workers_.size() >= kMaxRunningCalls) return;
  auto worker = workers_.emplace(workers_.end());
  try {
    worker->thread = startThread_([this, worker] { work(worker); });
    return;
  } catch (const std::system_error&) {
    workers_.erase(worker);
  }
  // A call thread still alive will take it in turn.
  if (!workers_.empty()) return;
  // No thread to run it: it is answered with a failure instead, at once.
  waiting_.pop_back();
  Answer failed = std::move(call->answer);
  forget(call);
  lock.unlock();
  failed(Error::make("The server could not start this call. Try again."));
}

void CallRunner::cancel(const std::string& id) {
  std::vector<Answer> unstarted;
  {
    MutexLock lock(mutex_);
    auto [first, last] = index_.equal_range(id);
    for (auto it = first; it != last; ++it) {
      Call& call = *it->second;
      call.stop.request_stop();
      call.inIndex = false;
      if (!call.started) {
        call.answered = true;  // its call thread passes over it
        unstarted.push_back(std::move(call.answer));
      }
    }
    // Cancelled once is cancelled for good: a repeated notice finds nothing.
    index_.erase(first, last);
  }
  for (const Answer& answer : unstarted) answer(errContextCanceled);
}

void CallRunner::reapFinished() {
  Workers ended;
  {
    MutexLock lock(mutex_);
    ended.swap(ended_);
  }
  // Each has nothing left to do but return.
  for (Worker& w : ended) w.thread.join();
}

size_t CallRunner::threadCount() {
  MutexLock lock(mutex_);
  return workers_.size() + ended_.size();
}

void CallRunner::shutdown() {
  std::vector<std::thread*> threads;
  {
    MutexLock lock(mutex_);
    ending_ = true;
    waiting_.clear();
    for (Call& c : calls_) c.stop.request_stop();
    for (Worker& w : workers_) threads.push_back(&w.thread);
    for (Worker& w : ended_) threads.push_back(&w.thread);
  }
  // A thread that ends moves its node over to ended_; the node, and so the
  // thread object, stays where it is, and only this thread removes nodes.
  for (std::thread* t : threads) t->join();
  {
    MutexLock lock(mutex_);
    workers_.clear();
    ended_.clear();
    calls_.clear();
    index_.clear();
  }
}

// A call thread: runs waiting calls, oldest first, until none is left.
void CallRunner::work(Workers::iterator self) {
  MutexLock lock(mutex_);
  while (!ending_ && !waiting_.empty()) {
    Calls::iterator call = waiting_.front();
    waiting_.pop_front();
    if (call->answered) {
      forget(call);
      continue;
    }
    call->started = true;
    Context ctx(call->stop.get_token());
    Run run = std::move(call->run);
    lock.unlock();
    call->answer(run(ctx));
    run = nullptr;  // the decoded input goes with it
    lock.lock();
    forget(call);
  }
  ended_.splice(ended_.end(), workers_, self);
}

// Under the lock: takes a call out of the index, and out of the calls.
void CallRunner::forget(Calls::iterator call) {
  if (call->inIndex) index_.erase(call->indexed);
  calls_.erase(call);
}

}  // namespace stridemark
