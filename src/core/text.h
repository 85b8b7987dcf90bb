// Text helpers used across the program: reading UTF-8, trimming white
// space, percent-encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace stridemark {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (Go's rules: no overlongs, no surrogates, nothing past
// U+10FFFF).
size_t validUtf8Length(std::string_view s, size_t i);

// Decodes the code point of the valid sequence at s[i] of length n.
uint32_t decodeUtf8(std::string_view s, size_t i, size_t n);

// Appends the UTF-8 form of a code point (a surrogate gets the three bytes
// of its form, which only WTF-8 accepts).
void appendUtf8(std::string& out, uint32_t cp);

// Removes Unicode white space from both ends of UTF-8 text. Invalid bytes
// are not white space and stop the trim.
std::string_view trimSpace(std::string_view s);

// RFC 3986's unreserved bytes: ASCII letters and digits, '-', '.', '_', '~'.
bool isUnreserved(unsigned char c);

// Appends s to out with every byte that keep refuses written as %XX
// (upper-case hex); with plusForSpace a space is written as '+', as HTML
// forms encode it.
void appendPercentEncoded(std::string& out, std::string_view s, bool (*keep)(unsigned char),
                          bool plusForSpace = false);

}  // namespace stridemark
