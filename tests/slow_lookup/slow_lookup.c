// A getaddrinfo for LD_PRELOAD: any name ending in "slow-lookup.test" takes
// six seconds and is then not found, like a resolver that does not answer;
// every other name goes to the C library's getaddrinfo.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdatomic.h>
#include <string.h>
#include <time.h>

static atomic_int started;

// How many slow lookups have begun. Tests find the shim by this name.
int stridemark_slow_lookups(void) { return atomic_load(&started); }

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  static const char suffix[] = "slow-lookup.test";
  size_t n = node ? strlen(node) : 0, k = sizeof suffix - 1;
  if (n >= k && strcmp(node + n - k, suffix) == 0) {
    atomic_fetch_add(&started, 1);
    struct timespec left = {6, 0};
    while (nanosleep(&left, &left) != 0) {
    }
    return EAI_NONAME;
  }
  int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
      (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(
          RTLD_NEXT, "getaddrinfo");
  return real ? real(node, service, hints, res) : EAI_SYSTEM;
}
