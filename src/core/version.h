// The program's version: the server announces it, and the HTTP clients name
// it in their user agent. One text, so the two cannot drift apart.
#pragma once

#include <string_view>

namespace stridemark {

inline constexpr std::string_view kUserAgent = "Stridemark/0.1.1";
// The text after the slash; ends where the literal does, so .data() is a C string.
inline constexpr std::string_view kVersion = kUserAgent.substr(kUserAgent.find('/') + 1);

}  // namespace stridemark
