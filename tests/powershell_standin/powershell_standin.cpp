// Stands in for powershell.exe in the dialog tests under Wine. Driven by its
// environment, which the test sets in its own process for the runner to pass on:
//   STRIDEMARK_STANDIN_RECORD  file to write: process id, command line, the
//                              start-up information's flags and show command
//                              (two decimal numbers) and the environment, as
//                              UTF-8 (WTF-8) items each ended by NUL
//   STRIDEMARK_STANDIN_STDERR  number of bytes of noise to write to stderr first
//   STRIDEMARK_STANDIN_OUTPUT  answer to print on stdout (UTF-8)
//   STRIDEMARK_STANDIN_ANSWERS file of answers, one a line: each start prints
//                              the first and writes the rest back, so the
//                              windows of one server session get theirs in
//                              turn (used instead of the OUTPUT variable)
//   STRIDEMARK_STANDIN_EXIT    exit code (default 0)
//   STRIDEMARK_STANDIN_WAIT    "1": after recording, wait until terminated
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf16-windows.h"

namespace {

std::wstring var(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// WTF-8, so that what is recorded is exactly what came, valid Unicode or not.
std::string utf8(const wchar_t* w, size_t len) {
  return stridemark::toWtf8(std::wstring_view(w, len));
}

void writeAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr)) {
      return;
    }
    done += n;
  }
}

void record(const std::wstring& path) {
  std::string items = std::to_string(GetCurrentProcessId());
  items.push_back('\0');
  const wchar_t* line = GetCommandLineW();
  items += utf8(line, wcslen(line));
  items.push_back('\0');
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  items += std::to_string(si.dwFlags) + " " + std::to_string(si.wShowWindow);
  items.push_back('\0');
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      items += utf8(e, wcslen(e));
      items.push_back('\0');
    }
    FreeEnvironmentStringsW(env);
  }
  // Written under a temporary name and renamed, so the test never reads half.
  std::wstring part = path + L".part";
  HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  writeAll(f, items);
  CloseHandle(f);
  MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The first line of the answers file, taken out of it. The file is opened
// without sharing, so stand-ins started at once take one line each.
std::string takeAnswer(const std::wstring& path) {
  HANDLE f = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 1000; ++tries) {
    f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string all;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
  size_t end = all.find('\n');
  std::string answer = all.substr(0, end);
  std::string rest = end == std::string::npos ? std::string() : all.substr(end + 1);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  SetFilePointer(f, 0, nullptr, FILE_BEGIN);
  writeAll(f, rest);
  SetEndOfFile(f);
  CloseHandle(f);
  return answer;
}

}  // namespace

int wmain() {
  std::wstring path = var(L"STRIDEMARK_STANDIN_RECORD");
  if (!path.empty()) record(path);

  std::wstring noise = var(L"STRIDEMARK_STANDIN_STDERR");
  if (!noise.empty()) {
    writeAll(GetStdHandle(STD_ERROR_HANDLE), std::string(wcstoul(noise.c_str(), nullptr, 10), 'e'));
  }
  std::wstring answers = var(L"STRIDEMARK_STANDIN_ANSWERS");
  if (!answers.empty()) {
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), takeAnswer(answers));
  } else {
    std::wstring output = var(L"STRIDEMARK_STANDIN_OUTPUT");
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), utf8(output.data(), output.size()));
  }

  if (var(L"STRIDEMARK_STANDIN_WAIT") == L"1") Sleep(INFINITE);
  return static_cast<int>(wcstoul(var(L"STRIDEMARK_STANDIN_EXIT").c_str(), nullptr, 10));
}
