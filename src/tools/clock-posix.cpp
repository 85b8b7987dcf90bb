#include <time.h>

#include <cstdio>

#include "tools/clock.h"

namespace stridemark {

std::string localDate() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

}  // namespace stridemark
