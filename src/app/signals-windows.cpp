/*
 * On Windows no handler is installed, and endSignalled() stays false throughout.
 */
#include "app/signals.h"

namespace stridemark {

void endInputOnSignals() {}

bool endSignalled() { return false; }

}  // namespace stridemark
