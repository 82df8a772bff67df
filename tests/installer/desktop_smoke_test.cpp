// The installer window, the installed downloader and the uninstaller's
// questions on a real (virtual) display: Xvfb, driven with xdotool.

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "program_run.h"
#include "support/required_tools.h"
#include "support/x_server.h"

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
shown() { xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$2"; }
# Presses $3 in each window named $2 until process $1 ends. A window still
# there 3 s after its key gets the key again: on a loaded machine a window can
# miss a key. Prints "$4-N=shown" for the Nth distinct window seen; windows
# are told apart by their process too, as X hands a new program's windows the
# ids of a program that has ended.
answer() {
  seen=""; i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do
    for w in $(xdotool search --onlyvisible --name "$2" 2>/dev/null); do
      id="$w:$(xdotool getwindowpid "$w" 2>/dev/null)"
      case " $seen " in
        *" $id "*) ;;
        *) seen="$seen $id"; echo "$4-$(echo $seen | wc -w)=shown"; sleep 0.5 ;;
      esac
      press "$w" "$3"
      j=0; while shown "$2" "$w" && [ $j -lt 15 ]; do sleep 0.2; j=$((j+1)); done
    done
    sleep 0.2; i=$((i+1))
  done
}

"$1" & pid=$!
w=$(waitwin "Kelto 高速下载器 安装程序") || { echo "installer-window=none"; kill $pid; exit 1; }
echo "installer-window=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')"
sleep 0.5
# The install button sits at the window's bottom-left corner.
xdotool mousemove --window "$w" 60 380 click 1
i=0; while [ ! -e "$2/卸载" ] && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done
# "否" to the start question, which the window asks once it has finished;
# before that Escape does nothing there.
i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 60 ]; do press "$w" Escape; sleep 0.5; i=$((i+1)); done
waitexit $pid installer

if [ "${3:-}" = app ]; then
  (cd "$2" && exec ./KeltoDownloader) & app=$!
  i=0; found=none
  while [ $i -lt 150 ]; do
    xdotool search --onlyvisible --pid $app >/dev/null 2>&1 && { found=yes; break; }
    sleep 0.2; i=$((i+1))
  done
  echo "app-window=$found"
  kill $app 2>/dev/null; wait $app 2>/dev/null
fi

"$2/卸载" & pid=$!
waitwin "Kelto 高速下载器 卸载" >/dev/null || { echo "question=none"; kill $pid; exit 1; }
answer $pid "Kelto 高速下载器 卸载" Return uninstaller-window  # "是" to the question, then OK to the report
waitexit $pid uninstaller
)sh";

// The script does the clicking and key presses and prints a line per step; the test then looks for
// those lines and checks what is left on disk and in the registry. A window that fails to appear
// ends the script early, so the lines of later steps are missing and their checks fail too.
TEST(DesktopSmokeTest, InstallerWindowDownloaderAndUninstallerQuestions) {
  // A machine without one of these programs skips the test instead of failing it.
  for (const char* tool : {"Xvfb", "xdotool", "zenity"}) {
    KELTO_SKIP_WITHOUT_PROGRAM(tool);
  }
  // Declared before the sandbox, so the display is destroyed after it.
  testing::XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::Sandbox box;
  // With "sh -c" the argument after the script becomes $0, here "smoke", so the installer is $1,
  // the install folder $2 and "app" $3. DISPLAY points the programs and xdotool at the virtual
  // server.
  testing::RunResult run = box.Run({"/bin/sh", "-c", kScript, "smoke", testing::kInstallerProgram, box.installDir(), "app"},
                                   {"DISPLAY=" + x.display()});
  // Adds the output of both streams to any failure below, which shows how far the script got.
  SCOPED_TRACE(run.out + run.err);
  // The newline closes the value, so a height of 4000 would not match.
  EXPECT_NE(run.out.find("installer-window=640x400\n"), std::string::npos);
  EXPECT_NE(run.out.find("installer=0\n"), std::string::npos);
  // Needs a visible window owned by the downloader's process within 150 polls of 0.2 s, about 30
  // s. The script then kills the downloader, so its exit status is not looked at.
  EXPECT_NE(run.out.find("app-window=yes\n"), std::string::npos);
  EXPECT_NE(run.out.find("uninstaller-window-1=shown\n"), std::string::npos);  // the question
  // A second distinct window appears after Return has answered the question, so this line also
  // shows that the key was taken as a yes.
  EXPECT_NE(run.out.find("uninstaller-window-2=shown\n"), std::string::npos);  // the report
  // An uninstaller still running after about 20 s is killed by the script, and its status is then
  // that of the signal, 143 for SIGTERM, not 0.
  EXPECT_NE(run.out.find("uninstaller=0\n"), std::string::npos);

  EXPECT_FALSE(platform::RegistryKey::Open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoDownloader").ok());
  EXPECT_FALSE(Exists(box.menuShortcut()));
  // Polled, because the folder can outlive the uninstaller's process for a moment: the program
  // lies inside it while running.
  EXPECT_TRUE(Eventually([&] { return !Exists(box.installDir()); }));
}

}  // namespace
}  // namespace kelto
