// The input pipe on Windows, against real anonymous pipes put in place of
// the process's standard input.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "server/stdio.h"

namespace stridemark {
namespace {

using namespace std::chrono_literals;

// A pipe set up as our standard input for the scope of a test: an anonymous
// one, or a named pipe in message mode, where a writer's zero-byte write
// arrives as a message of its own.
class InputPipe {
 public:
  explicit InputPipe(bool messages = false) {
    saved_ = GetStdHandle(STD_INPUT_HANDLE);
    if (messages) {
      std::wstring name =
          L"\\\\.\\pipe\\stridemark-stdio-test-" + std::to_wstring(GetCurrentProcessId());
      read_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 4096, 0,
                               nullptr);
      if (read_ == INVALID_HANDLE_VALUE) read_ = nullptr;
      write_ = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (write_ == INVALID_HANDLE_VALUE) write_ = nullptr;
      if (read_ && write_) SetStdHandle(STD_INPUT_HANDLE, read_);
    } else if (CreatePipe(&read_, &write_, nullptr, 0)) {
      SetStdHandle(STD_INPUT_HANDLE, read_);
    }
    initStdio();
  }
  ~InputPipe() {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    closeWriter();
    if (read_) CloseHandle(read_);
    initStdio();
  }
  bool ok() const { return read_ != nullptr && write_ != nullptr; }
  bool put(std::string_view data) {
    DWORD n = 0;
    return WriteFile(write_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) &&
           n == data.size();
  }
  void closeWriter() {
    if (write_) CloseHandle(write_);
    write_ = nullptr;
  }

 private:
  HANDLE saved_ = nullptr;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

std::string readOnce() {
  char buf[64];
  long n = readInput(buf, sizeof buf);
  return n < 0 ? "<failed>" : std::string(buf, static_cast<size_t>(n));
}

// A writer's zero-byte write makes a read on a pipe succeed with nothing;
// only the writer's going away is the end.
TEST(StdioWindows, EmptyWriteIsNotTheEnd) {
  for (bool messages : {false, true}) {
    SCOPED_TRACE(messages ? "message mode" : "byte mode");
    InputPipe pipe(messages);
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(pipe.put(""));
    ASSERT_TRUE(pipe.put("{}"));
    EXPECT_EQ(readOnce(), "{}");
    ASSERT_TRUE(pipe.put(""));
    pipe.closeWriter();
    EXPECT_EQ(readOnce(), "");
  }
}

// An interruption right as a read begins must still end that read; a read
// that started just after the reader's check would otherwise wait for input
// that never comes. Rounds of it, as the window is narrow.
TEST(StdioWindows, InterruptEndsAReadThatIsJustStarting) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    InputPipe pipe;
    ASSERT_TRUE(pipe.ok());
    auto reader = std::async(std::launch::async, [] {
      char buf[16];
      return readInput(buf, sizeof buf);
    });
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round * 10));
    interruptInput();
    if (reader.wait_for(5s) != std::future_status::ready) {
      pipe.closeWriter();  // frees the stuck read so the test can end
      ADD_FAILURE() << "the read was not interrupted";
      reader.wait();
      return;
    }
    EXPECT_EQ(reader.get(), -1);
  }
}

}  // namespace
}  // namespace stridemark
