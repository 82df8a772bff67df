#include "platform/open_file.h"

#include "base/format.h"
#include "base/path.h"
#include "platform/process.h"

namespace kelto::platform {
namespace {
// How long xdg-open may take to fail before it counts as having found a program.
constexpr std::chrono::milliseconds kOpenerWait{3000};
}  // namespace

Result<void> OpenFile(const std::string& path) {
  // Absolute, so that the argument can never be taken for an option.
  const std::string full = AbsolutePath(path);
  ProcessOptions quiet;
  quiet.nullStdio = true;
  // xdg-open runs as long as a program it starts in the foreground; a quick
  // failure means there is none.
  Result<std::optional<int>> opened = RunProcessFor({"xdg-open", full}, kOpenerWait, quiet);
  if (opened && (!opened->has_value() || **opened == 0)) return {};
  return Errorf("无法打开文件：没有找到打开这类文件的程序（需要安装 xdg-utils 和相应的程序）。文件位于：%s", full);
}

}  // namespace kelto::platform
