// UTF-8 <-> UTF-16 for the Windows API (utf16-windows.cpp, Windows only).
#pragma once

#include <string>
#include <string_view>

namespace stridemark {

// Malformed input (invalid UTF-8, unpaired surrogates) becomes U+FFFD.
std::wstring toUtf16(std::string_view s);
std::string toUtf8(std::wstring_view w);

// The same, refusing malformed input: on success true and the text in out;
// on failure false.
bool toUtf16Exact(std::string_view s, std::wstring& out);
bool toUtf8Exact(std::wstring_view w, std::string& out);

}  // namespace stridemark
