/*
 * Turns a location URI into a cleaned local path on POSIX.
 */
#include "base/path.h"
#include "gui/widgets.h"

namespace kelto {

std::string localPathFromURI(std::string_view location) { return CleanPath(uriPathPart(location)); }

}  // namespace kelto
