// Today's date on the computer's clock in its local time zone, YYYY-MM-DD
// (clock-posix.cpp / clock-windows.cpp).
#pragma once

#include <string>

namespace stridemark {

std::string localDate();

}  // namespace stridemark
