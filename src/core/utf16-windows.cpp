/*
 * Converts between UTF-8 and UTF-16 for the Windows API. The plain and exact conversions use the
 * system converters, with or without the flag that fails on malformed input. The WTF-8 pair does
 * the work by hand with text.h's UTF-8 helpers, so an unpaired surrogate keeps its own three-byte
 * form and is not replaced.
 */
#include "core/utf16-windows.h"

#include <windows.h>

#include <cstdint>

#include "core/text.h"

namespace stridemark {

namespace {

// Calls the converter twice: first with no buffer to learn the length, then into a string of
// exactly that size. Empty input returns true at once without calling the converter.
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

std::string toWtf8(std::wstring_view w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t cp = static_cast<uint16_t>(w[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
      uint32_t low = static_cast<uint16_t>(w[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
        // not followed by a low one is written on its own.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::wstring fromWtf8(std::string_view s) {
  std::wstring out;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  for (size_t i = 0; i < s.size();) {
    // A surrogate: ED A0..BF 80..BF, which UTF-8 itself refuses.
    if (byte(i) == 0xED && i + 2 < s.size() && (byte(i + 1) & 0xE0) == 0xA0 &&
        (byte(i + 2) & 0xC0) == 0x80) {
      // Rebuilds the code unit from the low six bits of each byte: ED A0 80 gives 0xD000 | (0x20
      // << 6) | 0 = 0xD800.
      out.push_back(
          static_cast<wchar_t>(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F)));
      i += 3;
      continue;
    }
    size_t n = validUtf8Length(s, i);
    if (n == 0) {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    uint32_t cp = decodeUtf8(s, i, n);
    if (cp >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += n;
  }
  return out;
}

}  // namespace stridemark
