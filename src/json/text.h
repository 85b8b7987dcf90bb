// Text helpers shared by the Garmin client, the dialogs and the desktop
// discovery.
#pragma once

#include <string>
#include <string_view>

namespace stridemark {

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
