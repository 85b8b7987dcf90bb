// An in-process session: a ToolServer serving on a thread of its own, fed
// with what the test sends and writing answer lines the test can wait for.
//
//   test::Session s(server);
//   s.send(initialize + call);
//   std::string answer = s.line(2);  // waits for the second line
//   Error err = s.finish();          // ends the input, waits for the end
//
// runSession() does all of that for a fixed input.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "server/server.h"

namespace stridemark::test {

struct SessionOptions {
  // The most one read returns, so that texts can be made to straddle reads.
  size_t readSize = SIZE_MAX;
  // Every write fails, as when the host has gone.
  bool brokenOutput = false;
};

// The two ends of a session's pipes: what the test sends, the lines the
// server writes. Any thread may send and wait for lines while one serves.
class SessionPipes {
 public:
  explicit SessionPipes(SessionOptions options = {}) : options_(options) {}

  // Serves one session on the calling thread until the input ends.
  Error serve(ToolServer& server) {
    return server.run([this](char* b, size_t n) { return read(b, n); },
                      [this](std::string_view s) { return write(s); }, [this] { interrupt(); });
  }

  void send(std::string_view text) EXCLUDES(m_) {
    MutexLock lock(m_);
    input_.append(text);
    changed_.notifyAll();
  }

  // Once what was sent has been read, the input ends.
  void closeInput() EXCLUDES(m_) {
    MutexLock lock(m_);
    closed_ = true;
    changed_.notifyAll();
  }

  // Waits up to 10 s for the n-th line (1-based); empty when it never came.
  std::string line(size_t n) EXCLUDES(m_) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(m_);
    while (lines_.size() < n) {
      if (!changed_.waitUntil(m_, deadline)) break;
    }
    return lines_.size() >= n ? lines_[n - 1] : "";
  }

  std::vector<std::string> lines() EXCLUDES(m_) {
    MutexLock lock(m_);
    return lines_;
  }

 private:
  long read(char* buf, size_t n) EXCLUDES(m_) {
    MutexLock lock(m_);
    while (readFrom_ >= input_.size() && !closed_ && !interrupted_) changed_.wait(m_);
    if (interrupted_) return -1;
    size_t take = std::min({n, input_.size() - readFrom_, options_.readSize});
    input_.copy(buf, take, readFrom_);
    readFrom_ += take;
    if (readFrom_ == input_.size()) {
      input_.clear();
      readFrom_ = 0;
    }
    return static_cast<long>(take);
  }

  bool write(std::string_view s) EXCLUDES(m_) {
    MutexLock lock(m_);
    if (options_.brokenOutput) return false;
    lines_.emplace_back(s);
    changed_.notifyAll();
    return true;
  }

  // What the real input does when the server gives up on it: the read
  // waiting now, and every later one, fails.
  void interrupt() EXCLUDES(m_) {
    MutexLock lock(m_);
    interrupted_ = true;
    changed_.notifyAll();
  }

  const SessionOptions options_;
  Mutex m_;
  CondVar changed_;  // input came, the input ended or was interrupted, a line was written
  std::string input_ GUARDED_BY(m_);
  size_t readFrom_ GUARDED_BY(m_) = 0;  // input_ before it has been read
  bool closed_ GUARDED_BY(m_) = false;
  bool interrupted_ GUARDED_BY(m_) = false;
  std::vector<std::string> lines_ GUARDED_BY(m_);
};

// A session served on a thread of its own while the test talks to it.
class Session {
 public:
  explicit Session(ToolServer& server, SessionOptions options = {})
      : pipes_(options), runner_([this, &server] { err_ = pipes_.serve(server); }) {}
  ~Session() { (void)finish(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void send(std::string_view text) { pipes_.send(text); }
  std::string line(size_t n) { return pipes_.line(n); }
  std::vector<std::string> lines() { return pipes_.lines(); }

  // Ends the input and waits for the session to end; returns how it ended.
  Error finish() {
    pipes_.closeInput();
    if (runner_.joinable()) runner_.join();
    return err_;
  }

 private:
  SessionPipes pipes_;
  Error err_;
  std::thread runner_;  // last: it starts once everything above exists
};

// Serves a whole session over input and returns the lines written. The
// input ends once `expected` lines have come (or at once when none are
// expected), since answers to calls still running at the end of input are
// never written.
inline std::vector<std::string> runSession(ToolServer& server, std::string_view input,
                                           size_t expected = 0, Error* err = nullptr,
                                           SessionOptions options = {}) {
  Error e;
  std::vector<std::string> lines;
  if (expected == 0) {
    // Nothing to wait for: served right here, with no thread to start (the
    // fuzzer runs thousands of these a second).
    SessionPipes pipes(options);
    pipes.send(input);
    pipes.closeInput();
    e = pipes.serve(server);
    lines = pipes.lines();
  } else {
    Session s(server, options);
    s.send(input);
    s.line(expected);
    e = s.finish();
    lines = s.lines();
  }
  if (err) *err = e;
  return lines;
}

}  // namespace stridemark::test
