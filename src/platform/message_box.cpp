/*
 * Decides a typed answer by exact match after trimming, so an empty line means No.
 */
#include "platform/message_box.h"

#include <string>

#include "base/strings.h"

namespace kelto::platform {

bool IsYesAnswer(std::string_view line) {
  std::string answer = ToLowerAscii(TrimAsciiSpace(line));
  return answer == "y" || answer == "yes" || answer == "是";
}

}  // namespace kelto::platform
