#include <windows.h>

#include <atomic>

#include "server/stdio.h"

namespace stridemark {

namespace {
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
HANDLE readerThread = nullptr;
std::atomic<bool> interrupted{false};
}  // namespace

void initStdio() {
  // Raw handles: no CRT text-mode translation of the protocol's bytes.
  input = GetStdHandle(STD_INPUT_HANDLE);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
}

long readInput(char* buf, size_t n) {
  if (!readerThread) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &readerThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  }
  if (interrupted.load() || input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
  if (ReadFile(input, buf, want, &got, nullptr)) {
    if (interrupted.load()) return -1;
    return static_cast<long>(got);  // 0: the writer closed its end
  }
  if (interrupted.load()) return -1;
  DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return -1;
}

void interruptInput() {
  interrupted.store(true);
  if (readerThread) CancelSynchronousIo(readerThread);
}

bool writeOutput(std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    DWORD want = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    if (!WriteFile(output, data.data(), want, &put, nullptr)) return false;
    data.remove_prefix(put);
  }
  return true;
}

}  // namespace stridemark
