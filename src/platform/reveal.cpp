/*
 * Builds file URIs, leaving "/" unencoded so that the path keeps its folder structure.
 */
#include "platform/reveal.h"

#include "base/strings.h"

namespace kelto::platform {

std::string FileURI(std::string_view absolutePath) { return "file://" + PercentEncode(absolutePath, "/"); }

}  // namespace kelto::platform
