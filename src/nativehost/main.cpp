// kelto-native-host: the browsers' native-messaging host "kelto.downloader".
// The browser starts it for our extension alone (the host manifest names only
// that extension) and writes downloads to it; each goes to the downloader's
// window through the single-instance channel, the window being started first
// when none runs. It runs nothing else and writes nowhere else.

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/path.h"
#include "config/config.h"
#include "nativehost/native_message.h"
#include "platform/instance_channel.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

// How long a window that was just started gets to open its channel (fonts and
// a long download list may take seconds on a slow machine).
constexpr auto kStartWait = 30s;

#ifdef _WIN32
constexpr char kDownloaderName[] = "KeltoDownloader.exe";
#else
constexpr char kDownloaderName[] = "KeltoDownloader";
#endif

// The downloader installed beside this program.
kelto::Result<std::string> downloaderPath() {
  kelto::Result<std::string> self = kelto::platform::CurrentExecutablePath();
  if (!self) return self.error();
  return kelto::JoinPath(kelto::DirName(*self), kDownloaderName);
}

kelto::Result<void> deliver(const kelto::platform::HandedDownload& d) {
  kelto::Result<std::string> dir = kelto::configDir();
  if (!dir) return kelto::Error("无法连接 Kelto 高速下载器：" + dir.error().message());
  // The session travels only through the channel, never on a command line,
  // which other users may read.
  const std::vector<std::string> args = {kelto::platform::EncodeHandedDownload(d)};
  if (kelto::platform::HandOffToRunning(*dir, args)) return {};
  kelto::Result<std::string> program = downloaderPath();
  if (!program) return kelto::Error("无法启动 Kelto 高速下载器：" + program.error().message());
  // Our standard output is the browser's pipe: the window must not inherit it.
  kelto::platform::ProcessOptions options;
  options.nullStdio = true;
  options.workingDir = kelto::DirName(*program);
  if (kelto::Result<void> started = kelto::platform::StartProcess({*program}, options); !started) {
    return kelto::Error("无法启动 Kelto 高速下载器：" + started.error().message());
  }
  const auto giveUp = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(100ms);
    if (kelto::platform::HandOffToRunning(*dir, args)) return {};
  }
  return kelto::Error("无法连接 Kelto 高速下载器");
}

bool windowRuns() {
  kelto::Result<std::string> dir = kelto::configDir();
  // An empty hand-off adds nothing; it only tells whether one listens.
  return dir && kelto::platform::HandOffToRunning(*dir, {});
}

}  // namespace

int main() {
  kelto::platform::UseBinaryStdio();
  return kelto::nativehost::Serve(stdin, stdout, deliver, windowRuns);
}
