/*
 * Turns a location URI into a backslashed Windows path.
 */
#include "gui/widgets.h"

namespace kelto {

std::string localPathFromURI(std::string_view location) { return windowsPathFromURIPath(uriPathPart(location)); }

}  // namespace kelto
