// The installer window, the installed downloader and the uninstaller's
// questions on a real (virtual) display: Xvfb, driven with xdotool.

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "program_run.h"

namespace kelto {
namespace {

using testing::Eventually;
using testing::Exists;

// $1 the installer, $2 the install folder it uses, $3 "app" to also start the
// installed downloader. Prints one "name=value" line per step.
constexpr char kScript[] = R"sh(
set -u
waitwin() {
  i=0
  while [ $i -lt 150 ]; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2; i=$((i+1))
  done
  return 1
}
waitexit() {
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done
  kill "$1" 2>/dev/null; wait "$1"; echo "$2=$?"
}
press() { xdotool windowfocus --sync "$1" 2>/dev/null; xdotool key "$2"; }

# The display must answer before the programs try it (a loaded machine can be slow).
i=0; while ! xdotool getmouselocation >/dev/null 2>&1 && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done

"$1" & pid=$!
w=$(waitwin "Kelto 高速下载器 安装程序") || { echo "installer-window=none"; kill $pid; exit 1; }
echo "installer-window=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')"
sleep 0.5
# The install button sits at the window's bottom-left corner.
xdotool mousemove --window "$w" 60 380 click 1
i=0; while [ ! -e "$2/卸载" ] && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done
sleep 1
press "$w" Escape  # "否" to the start question
waitexit $pid installer

if [ "${3:-}" = app ]; then
  (cd "$2" && exec ./KeltoDownloader) & app=$!
  i=0; found=none
  while [ $i -lt 100 ]; do
    xdotool search --onlyvisible --pid $app >/dev/null 2>&1 && { found=yes; break; }
    sleep 0.2; i=$((i+1))
  done
  echo "app-window=$found"
  kill $app 2>/dev/null; wait $app 2>/dev/null
fi

"$2/卸载" & pid=$!
w=$(waitwin "Kelto 高速下载器 卸载") || { echo "question=none"; kill $pid; exit 1; }
echo "question=shown"
sleep 0.5
press "$w" Return  # Yes
sleep 1
w=$(waitwin "Kelto 高速下载器 卸载") && { echo "done=shown"; sleep 0.5; press "$w" Return; }
waitexit $pid uninstaller
)sh";

bool onPath(const char* program) {
  Result<int> found = platform::RunProcess({"sh", "-c", "command -v \"$1\" >/dev/null", "sh", program});
  return found.ok() && *found == 0;
}

TEST(DesktopSmokeTest, InstallerWindowDownloaderAndUninstallerQuestions) {
  for (const char* tool : {"xvfb-run", "xdotool", "zenity"}) {
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  testing::Sandbox box;
  // xvfb-run -a takes the first free display from its start number; starting
  // away from the usual :99 keeps parallel test programs from racing for it.
  std::string firstDisplay = std::to_string(200 + ::getpid() % 500);
  testing::RunResult run = box.Run({"xvfb-run", "-e", box.path("xvfb.log"), "-a", "-n", firstDisplay, "-s", "-screen 0 1280x800x24", "/bin/sh",
                                    "-c", kScript, "smoke", testing::kInstallerProgram, box.installDir(),
                                    "app"});
  SCOPED_TRACE(run.out + run.err + testing::ReadText(box.path("xvfb.log")));
  EXPECT_NE(run.out.find("installer-window=640x400\n"), std::string::npos);
  EXPECT_NE(run.out.find("installer=0\n"), std::string::npos);
  EXPECT_NE(run.out.find("app-window=yes\n"), std::string::npos);
  EXPECT_NE(run.out.find("question=shown\n"), std::string::npos);
  EXPECT_NE(run.out.find("done=shown\n"), std::string::npos);
  EXPECT_NE(run.out.find("uninstaller=0\n"), std::string::npos);

  EXPECT_FALSE(platform::RegistryKey::Open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoDownloader").ok());
  EXPECT_FALSE(Exists(box.menuShortcut()));
  EXPECT_TRUE(Eventually([&] { return !Exists(box.installDir()); }));
}

}  // namespace
}  // namespace kelto
