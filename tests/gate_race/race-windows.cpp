/*
 * Windows versions of the race helpers: the executable path comes from the module file name,
 * children are started with CreateProcessW and handed back as process handles cast to intptr_t,
 * and the lock file's first bytes are read through a mapped view.
 */
#include <windows.h>

#include <cstring>

#include "core/utf16-windows.h"
#include "race.h"

namespace race {

std::string selfPath() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  // A count equal to the buffer size means the path was truncated, so it is treated like a
  // failure.
  if (n == 0 || n >= 32768) return {};
  return stridemark::toUtf8(std::wstring(buf, n));
}

intptr_t startChild(const std::string& exe, const std::vector<std::string>& args) {
  // The arguments are paths and numbers without quotes or trailing
  // backslashes, so plain quoting is enough.
  std::wstring cmd = L"\"" + stridemark::toUtf16(exe) + L"\"";
  for (const std::string& a : args) cmd += L" \"" + stridemark::toUtf16(a) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The first argument names the program exactly, so no search takes place; cmd supplies only the
  // argument list and is passed through data() because CreateProcessW needs a writable buffer.
  if (!CreateProcessW(stridemark::toUtf16(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  // Only the process handle is kept, and waitChild closes it.
  CloseHandle(pi.hThread);
  return reinterpret_cast<intptr_t>(pi.hProcess);
}

int waitChild(intptr_t child) {
  HANDLE h = reinterpret_cast<HANDLE>(child);
  DWORD code = 0;
  // The handle is closed whether or not the wait worked, so each child can be waited for once
  // only.
  bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return ok ? static_cast<int>(code) : -1;
}

bool peekFirst16(const std::string& path, uint8_t* out) {
  // The byte-range lock bars ReadFile through any other handle, but not a
  // mapped view.
  HANDLE file = CreateFileW(stridemark::toUtf16(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping != nullptr) {
    // The view covers only the first 16 bytes; if the mapping or the view cannot be made, the
    // result stays false.
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 16)) {
      std::memcpy(out, view, 16);
      UnmapViewOfFile(view);
      ok = true;
    }
    CloseHandle(mapping);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace race
