/*
 * Release builds record no I/O failure: the hook does nothing.
 */
#include "server/stdio.h"

namespace stridemark {

void traceIoFailure(std::string_view, unsigned long) {}

}  // namespace stridemark
