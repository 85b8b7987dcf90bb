#include "tools/records.h"

namespace stridemark {

// Placeholder until the date check lands.
Error dates::validate() const { return Error(); }

}  // namespace stridemark
