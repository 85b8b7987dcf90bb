#include <windows.h>

#include <atomic>
#include <mutex>

#include "core/handle-windows.h"
#include "core/test_hooks.h"
#include "server/stdio.h"

namespace stridemark {

namespace {
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool inputIsPipe = false;

// The reader and the interrupter meet under this lock: either the reader
// sees the interruption before it reads, or the interrupter sees it reading.
std::mutex readerMutex;
bool interrupted = false;
bool reading = false;
Handle readerThread;  // the thread that reads now or read last
DWORD readerId = 0;

std::atomic<bool> outputInterrupted{false};
// Set once a write gave up or failed: nothing follows a message cut short.
bool outputClosed = false;

// Leaves the reading state; false when the input was interrupted meanwhile.
bool leaveRead() {
  std::lock_guard lock(readerMutex);
  reading = false;
  return !interrupted;
}
}  // namespace

void initStdio() {
  // Raw handles: no CRT text-mode translation of the protocol's bytes.
  input = GetStdHandle(STD_INPUT_HANDLE);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  inputIsPipe =
      input != nullptr && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_PIPE;
  outputClosed = false;
  std::lock_guard lock(readerMutex);
  interrupted = false;
}

long readInput(char* buf, size_t n) {
  {
    std::lock_guard lock(readerMutex);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) traceIoFailure("GetStdHandle", 0);
    if (interrupted || input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
    if (readerId != GetCurrentThreadId()) {
      HANDLE self = nullptr;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
      readerThread.reset(self);
      readerId = GetCurrentThreadId();
    }
    reading = true;
  }
  DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
  for (;;) {
    DWORD got = 0;
    if (ReadFile(input, buf, want, &got, nullptr)) {
      // On a pipe, a successful read of nothing is the writer's empty
      // write, not the end: that is ERROR_BROKEN_PIPE. On a file it is the
      // end. Wine reports a Unix pipe's end as such a read, so the pipe is
      // asked whether it is still there.
      DWORD left = 0;
      if (got == 0 && inputIsPipe && n > 0 &&
          PeekNamedPipe(input, nullptr, 0, nullptr, &left, nullptr)) {
        std::lock_guard lock(readerMutex);
        if (!interrupted) continue;
      }
      if (!leaveRead()) return -1;
      return static_cast<long>(got);
    }
    DWORD err = GetLastError();
    if (!leaveRead()) return -1;
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    traceIoFailure("ReadFile", err);
    return -1;
  }
}

void interruptInput() {
  {
    std::lock_guard lock(readerMutex);
    interrupted = true;
  }
  // The reader may be between leaving the lock and entering ReadFile, where
  // a cancel finds nothing to cancel: cancel until it has left (about two
  // seconds at most, for a read that cannot be cancelled at all).
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(readerMutex);
      if (!reading || GetCurrentThreadId() == readerId) return;
      CancelSynchronousIo(readerThread.get());
    }
    Sleep(1);
  }
}

void interruptOutput() { outputInterrupted.store(true); }

bool writeOutput(std::string_view data) {
  // An interruption stops only a message not yet begun: one begun is
  // finished, or cut by the output's failure.
  if (outputClosed || outputInterrupted.load()) {
    outputClosed = true;
    return false;
  }
  while (!data.empty()) {
    DWORD put = 0;
    DWORD want = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    if (!WriteFile(output, data.data(), want, &put, nullptr)) {
      traceIoFailure("WriteFile", GetLastError());
      outputClosed = true;
      return false;
    }
    data.remove_prefix(put);
  }
  return true;
}

}  // namespace stridemark
