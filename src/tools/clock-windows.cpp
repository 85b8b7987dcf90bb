/*
 * Returns today's local date as YYYY-MM-DD, read from the Windows clock on every call.
 */
#include <windows.h>

#include <cstdio>

#include "tools/clock.h"

namespace stridemark {

std::string localDate() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", local.wYear, local.wMonth, local.wDay);
  return buf;
}

}  // namespace stridemark
