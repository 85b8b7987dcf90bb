#include <stdlib.h>
#include <windows.h>

#include "support/platform.h"

namespace stridemark::test {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

}  // namespace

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

bool processEnded(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;  // gone already
  bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

void endProcess(long pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring n = wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD got = GetEnvironmentVariableW(n.c_str(), value.data(), size);
  value.resize(got < size ? got : 0);
  return narrow(value);
}

// The C runtime keeps its own copy for getenv: _wputenv updates it (and the
// OS block, except that it cannot hold an empty value), then the OS block is
// set exactly.
void setEnv(const std::string& name, const std::optional<std::string>& value) {
  std::wstring n = wide(name);
  std::wstring entry = n + L"=" + (value ? wide(*value) : std::wstring());
  _wputenv(entry.c_str());
  std::wstring v = value ? wide(*value) : std::wstring();
  SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr);
}

}  // namespace stridemark::test
