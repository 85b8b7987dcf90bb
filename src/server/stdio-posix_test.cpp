// The server's own pipes, with the program itself at the other end: the
// stridemark binary built beside this test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace stridemark {
namespace {

using namespace std::chrono_literals;

std::string programBesideTests() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "stridemark";
}

bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The program started on two fresh pipes, its standard error on /dev/null.
struct Child {
  pid_t pid = 0;
  int input = -1;   // the host's end of the program's stdin
  int output = -1;  // the host's end of the program's stdout
  int pipeSize = 0;
};

// Starts program as a host would; with nonBlocking, its own ends of the
// pipes are non-blocking (each end is an open file of its own). With
// sockets, both streams are unix sockets instead, as Node hosts give them.
void startOnPipes(std::string program, bool nonBlocking, Child& child, bool sockets = false) {
  int in[2], out[2];
  if (sockets) {
    // [0] reads, [1] writes, as with a pipe.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
  } else {
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  }
  if (nonBlocking) {
    ASSERT_TRUE(setNonBlocking(in[0]));
    ASSERT_TRUE(setNonBlocking(out[1]));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {program.data(), nullptr};
  int spawned = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  child.pipeSize = sockets ? 0 : fcntl(out[0], F_GETPIPE_SZ);
  child.input = in[1];
  child.output = out[0];
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(spawned, 0);
}

// A host may give the server pipes in non-blocking mode. The host here feeds
// the session in small pieces with pauses (reads find nothing at times) and
// reads the answers late and slowly (writes find the pipe full): the whole
// session must still run, every answer whole and in order.
TEST(StdioPosix, NonBlockingPipesWithASlowHost) {
  std::string program = programBesideTests();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "needs the stridemark binary";

  constexpr int kLists = 60;  // about 4 KiB each
  std::vector<std::string> messages = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
  };
  for (int i = 0; i < kLists; ++i) {
    messages.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(2 + i) +
                       R"(,"method":"tools/list"})");
  }

  Child child;
  ASSERT_NO_FATAL_FAILURE(startOnPipes(program, true, child));
  const pid_t pid = child.pid;
  const int in = child.input, out = child.output, pipeSize = child.pipeSize;

  std::thread feeder([&] {
    // A server that ended early must fail the test, not kill it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (const std::string& m : messages) {
      std::string line = m + "\n";
      for (size_t at = 0; at < line.size(); at += 97) {
        std::string_view piece = std::string_view(line).substr(at, 97);
        if (write(in, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        std::this_thread::sleep_for(1ms);
      }
    }
    close(in);
  });
  // Late and slow: the server runs into a full pipe many times over.
  std::this_thread::sleep_for(500ms);
  std::string answers;
  char buf[1024];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) {
    answers.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(200us);
  }
  close(out);
  feeder.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  std::vector<std::string> lines;
  for (size_t pos = 0, end; (end = answers.find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.push_back(answers.substr(pos, end - pos));
  }
  ASSERT_EQ(lines.size(), 1u + kLists) << answers.size() << " bytes";
  EXPECT_GT(answers.size(), 2u * static_cast<size_t>(pipeSize)) << "the pipe was never full";
  EXPECT_EQ(lines[0].rfind(R"({"jsonrpc":"2.0","id":1,"result":{)", 0), 0u) << lines[0];
  // Every listing is the same but for its id.
  const std::string first = lines[1];
  const std::string firstId = R"({"jsonrpc":"2.0","id":2,)";
  ASSERT_EQ(first.rfind(firstId, 0), 0u) << first.substr(0, 80);
  for (int i = 0; i < kLists; ++i) {
    std::string want =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(2 + i) + "," + first.substr(firstId.size());
    EXPECT_EQ(lines[1 + i], want) << "answer " << i;
  }
}

// A host that stopped reading the answers (the output pipe is full and the
// server waits to write) and then signals: the server must end within a
// second, as after the end of input, with status 0. The input stays open.
TEST(StdioPosix, SignalEndsTheServerWhileAWriteWaitsForAHostThatStoppedReading) {
  std::string program = programBesideTests();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "needs the stridemark binary";
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n";
  for (int i = 0; i < 200; ++i)  // about 4 KiB of answer each
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(2 + i) + R"(,"method":"tools/list"})" "\n";

  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    Child child;
    ASSERT_NO_FATAL_FAILURE(startOnPipes(program, false, child));
    const pid_t pid = child.pid;
    const int in = child.input, out = child.output, pipeSize = child.pipeSize;
    ASSERT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));

    // Wait until the answers fill the pipe, then a little for the write
    // that cannot go on.
    int queued = 0;
    for (int i = 0; i < 1000 && queued < pipeSize - 8192; ++i) {
      std::this_thread::sleep_for(10ms);
      ioctl(out, FIONREAD, &queued);
    }
    EXPECT_GE(queued, pipeSize - 8192) << "the output never filled";
    std::this_thread::sleep_for(100ms);

    ASSERT_EQ(kill(pid, sig), 0);
    auto deadline = std::chrono::steady_clock::now() + 1s;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ended, pid) << "still running a second after the signal";
    if (ended == pid) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(in);
    close(out);
  }
}

// Waits (up to 10 s) until the bytes queued for the host have stopped
// growing for a while: the server waits for room. Returns how many.
int waitUntilStuck(int out) {
  int queued = -1, before = -2, calm = 0;
  for (int i = 0; i < 1000 && calm < 20; ++i) {
    std::this_thread::sleep_for(10ms);
    before = queued;
    ioctl(out, FIONREAD, &queued);
    calm = queued == before && queued > 0 ? calm + 1 : 0;
  }
  return queued;
}

// Ends a child that did not end by itself; its status otherwise.
int statusWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  if (ended == pid) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A host that signals while an answer is half out and then reads on, slowly:
// it gets only whole answers, one per line, never a cut one, never one cut
// and followed by another. Over pipes and over sockets (Node's hosts).
TEST(StdioPosix, AHostThatSignalsAndReadsOnGetsOnlyWholeAnswers) {
  std::string program = programBesideTests();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "needs the stridemark binary";
  // An answer far larger than a pipe or a socket holds, then many small ones.
  const std::string bigId(1 << 20, 'x');
  constexpr int kPings = 300;
  std::string input = R"({"jsonrpc":"2.0","id":")" + bigId + R"(","method":"ping"})" + '\n';
  for (int i = 1; i <= kPings; ++i)
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" + '\n';
  const std::string bigAnswer = R"({"jsonrpc":"2.0","id":")" + bigId + R"(","result":{}})";

  for (bool sockets : {false, true}) {
    SCOPED_TRACE(sockets ? "sockets" : "pipes");
    Child child;
    ASSERT_NO_FATAL_FAILURE(startOnPipes(program, false, child, sockets));
    std::thread feeder([&] {
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (size_t at = 0; at < input.size();) {
        ssize_t n = write(child.input, input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    });
    EXPECT_GT(waitUntilStuck(child.output), 0) << "no answer came";
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    std::this_thread::sleep_for(100ms);
    std::string answers;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (ssize_t n; std::chrono::steady_clock::now() < deadline &&
                    (n = read(child.output, buf, sizeof buf)) > 0;) {
      answers.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(1ms);
    }
    int status = statusWithin(child.pid, 5s);
    feeder.join();  // a write still waiting failed when the server ended
    close(child.input);
    close(child.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), '\n') << "the last answer was cut";
    size_t end = answers.find('\n');
    ASSERT_NE(end, std::string::npos) << "the large answer was cut at " << answers.size();
    EXPECT_TRUE(answers.compare(0, end, bigAnswer) == 0)
        << end << " bytes before the first line end: "
        << answers.substr(end - std::min<size_t>(end, 60), 60);
    int id = 1;
    for (size_t pos = end + 1;
         pos < answers.size() && (end = answers.find('\n', pos)) != std::string::npos;
         pos = end + 1, ++id) {
      EXPECT_EQ(answers.substr(pos, end - pos),
                R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
    }
  }
}

// The host's signal may find part of a message in the input: that is the
// end of the input as well, exit status 0, not a message cut short.
TEST(StdioPosix, ASignalWithPartOfAMessageReadEndsWithStatusZero) {
  std::string program = programBesideTests();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "needs the stridemark binary";
  Child child;
  ASSERT_NO_FATAL_FAILURE(startOnPipes(program, false, child));
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + std::string("\n");
  const std::string part = R"({"jsonrpc":"2.0","id":2,"method":"pi)";
  ASSERT_EQ(write(child.input, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  char buf[256];
  EXPECT_GT(read(child.output, buf, sizeof buf), 0);  // the server is reading
  ASSERT_EQ(write(child.input, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int status = statusWithin(child.pid, 1s);
  close(child.input);
  close(child.output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace stridemark
