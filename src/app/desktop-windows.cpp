#include "app/desktop.h"

namespace stridemark {

PathFacts inspectPath(const std::string&) { return {}; }

std::vector<std::string> listFolder(const std::string&) { return {}; }

// Windows hands every process its session: nothing to find.
void findDesktop() {}

}  // namespace stridemark
