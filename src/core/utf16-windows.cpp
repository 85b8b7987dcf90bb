#include "core/utf16-windows.h"

#include <windows.h>

namespace stridemark {

namespace {

bool widen(std::string_view s, DWORD flags, std::wstring& out) {
  out.clear();
  if (s.empty()) return true;
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, flags, s.data(), len, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, flags, s.data(), len, out.data(), n) == n;
}

bool narrow(std::wstring_view w, DWORD flags, std::string& out) {
  out.clear();
  if (w.empty()) return true;
  const int len = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, flags, w.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_UTF8, flags, w.data(), len, out.data(), n, nullptr, nullptr) == n;
}

}  // namespace

std::wstring toUtf16(std::string_view s) {
  std::wstring out;
  widen(s, 0, out);
  return out;
}

std::string toUtf8(std::wstring_view w) {
  std::string out;
  narrow(w, 0, out);
  return out;
}

bool toUtf16Exact(std::string_view s, std::wstring& out) {
  return widen(s, MB_ERR_INVALID_CHARS, out);
}

bool toUtf8Exact(std::wstring_view w, std::string& out) {
  return narrow(w, WC_ERR_INVALID_CHARS, out);
}

}  // namespace stridemark
