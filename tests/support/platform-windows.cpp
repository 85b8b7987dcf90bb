#include <windows.h>

#include "support/platform.h"

namespace stridemark::test {

// Wine answers GetProcessHandleCount with 0, so the handle table is probed
// instead: handle values are multiples of 4, and a test process's stay far
// below 65536.
long openHandles() {
  long n = 0;
  for (ULONG_PTR value = 4; value < (1u << 16); value += 4) {
    DWORD flags;
    n += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return n;
}

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace stridemark::test
