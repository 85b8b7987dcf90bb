/*
 * Makes the cancellation error once; callers recognise it by comparing with this value.
 */
#include "core/error.h"

namespace stridemark {

const Error errContextCanceled = Error::make("context canceled");

}  // namespace stridemark
