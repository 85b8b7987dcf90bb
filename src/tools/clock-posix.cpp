#include <time.h>

#include <cstdio>

#include "tools/clock.h"

namespace stridemark {

std::string localDate() {
  time_t now = time(nullptr);
  struct tm local {};
  // localtime_r reads the zone only once per process; tzset() reads it again
  // when /etc/localtime has changed since (the desktop's automatic time zone
  // rewrites it while the server runs).
  tzset();
  localtime_r(&now, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

}  // namespace stridemark
