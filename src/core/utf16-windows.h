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

// WTF-8: UTF-8 that also carries unpaired surrogates, each as the three
// bytes UTF-8 would give it, so that any UTF-16 text goes there and back
// unchanged (Windows names and variables need not be valid Unicode). On
// valid text these are the UTF-8 conversions above. fromWtf8 turns bytes
// that are neither UTF-8 nor an encoded surrogate into U+FFFD.
std::string toWtf8(std::wstring_view w);
std::wstring fromWtf8(std::string_view s);

}  // namespace stridemark
