/*
 * Joins the helper's steps with "&", so each runs even when the one before it failed.
 */
#include "platform/self_delete.h"

namespace kelto::platform {

std::string SelfDeleteCommand(std::string_view self, std::string_view folder) {
  return "cmd.exe /c ping -n 2 127.0.0.1 >nul & del /f /q \"" + std::string(self) + "\" & rmdir \"" +
         std::string(folder) + "\" 2>nul";
}

}  // namespace kelto::platform
