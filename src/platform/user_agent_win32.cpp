/*
 * Gives one constant text, held in a static so that the returned reference stays valid.
 */
#include "platform/user_agent.h"

namespace kelto::platform {

const std::string& UserAgent() {
  static const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KeltoDownloader/1.0";
  return agent;
}

}  // namespace kelto::platform
