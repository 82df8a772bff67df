#include "installer/uninstall/uninstall.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace kelto {

void deleteShortcuts() {
  // A script that could not be written whole is not run: the shortcuts stay,
  // like when the file cannot be created at all.
  std::string script(platform::kUtf8ByteOrderMark);
  script += removalScript();
  Result<std::string> file = platform::CreateTempFileWith("dudazaz-uninst-", ".ps1", script);
  if (!file.ok()) return;
  // Run like the installer's script: hidden, output discarded, waited for.
  platform::ProcessOptions options;
  options.hideWindow = true;
  options.nullStdio = true;
  (void)platform::RunProcess({"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", *file}, options);
  (void)platform::RemovePath(*file);
}

}  // namespace kelto
