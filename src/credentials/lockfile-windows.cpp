#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "core/utf16-windows.h"
#include "credentials/lockfile.h"

namespace stridemark {

namespace {

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// CreateDirectoryW for every prefix of path. Failures on the way (a drive
// root, a share, a folder that exists) are left to the final check: a
// missing or non-folder parent makes the last step fail too.
bool makeFolders(const std::wstring& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

OVERLAPPED at(size_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset);
  return ov;
}

}  // namespace

bool LockFile::open(const std::string& dir) {
  close();
  std::wstring folder;
  if (dir.empty() || !toUtf16Exact(dir, folder) || !makeFolders(folder)) return false;
  std::wstring path = folder;
  if (!isSeparator(path.back())) path += L'\\';
  path += L"credential.lock";
  SECURITY_ATTRIBUTES sa = {};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = FALSE;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

LockFile::Attempt LockFile::tryLock() {
  if (handle_ == -1) return Attempt::Failed;
  // A lock belongs to its handle: a second handle in this process is
  // refused as another process is.
  OVERLAPPED ov = {};
  if (LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0,
                 &ov)) {
    return Attempt::Taken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::Held : Attempt::Failed;
}

long LockFile::readAtStart(uint8_t* buf, size_t n) {
  if (handle_ == -1) return -1;
  size_t got = 0;
  while (got < n) {
    OVERLAPPED ov = at(got);
    DWORD r = 0;
    if (!ReadFile(asHandle(handle_), buf + got, static_cast<DWORD>(n - got), &r, &ov)) {
      // A positioned read at or past the end reports the end as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return static_cast<long>(got);
}

bool LockFile::writeAtStart(const uint8_t* buf, size_t n) {
  if (handle_ == -1) return false;
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = at(done);
    DWORD w = 0;
    if (!WriteFile(asHandle(handle_), buf + done, static_cast<DWORD>(n - done), &w, &ov) ||
        w == 0) {
      return false;
    }
    done += w;
  }
  return true;
}

bool LockFile::flush() {
  if (handle_ == -1) return false;
  return FlushFileBuffers(asHandle(handle_)) != 0;
}

void LockFile::close() {
  if (handle_ == -1) return;
  CloseHandle(asHandle(handle_));
  handle_ = -1;
}

std::string defaultCoordinationDir() {
  DWORD n = GetEnvironmentVariableW(L"AppData", nullptr, 0);
  if (n <= 1) return {};  // unset (0) or empty (just the terminator)
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(L"AppData", value.data(), n);
  if (got == 0 || got >= n) return {};
  value.resize(got);
  std::string base;
  if (!toUtf8Exact(value, base)) return {};
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base + "Tovarine\\Stridemark";
}

bool secureRandom(uint8_t* buf, size_t n) {
  return BCryptGenRandom(nullptr, buf, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace stridemark
