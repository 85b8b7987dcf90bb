// Text helpers shared by the Garmin client and the dialogs.
#pragma once

#include <string_view>

namespace stridemark {

// Removes Unicode white space from both ends of UTF-8 text. Invalid bytes
// are not white space and stop the trim.
std::string_view trimSpace(std::string_view s);

}  // namespace stridemark
