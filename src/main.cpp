// KeltoDownloader [LINK...]: the downloader's window. The links on the command
// line are added and started; when a downloader already runs for this user,
// they are handed to it and this start ends.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "config/config.h"
#include "downloader/engine/engine.h"
#include "gui/app.h"
#include "gui/font_lookup.h"
#include "platform/arguments.h"
#include "platform/instance_channel.h"
#include "platform/instance_lock.h"
#include "platform/message_box.h"
#include "platform/window_front.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;

// The main window's title, by which a second start finds the window.
constexpr char kWindowTitle[] = "Kelto 高速下载器";

// True when this process is to run the downloader: it holds the lock of the
// user's settings, or no lock can be had at all (then it runs as it always
// did rather than not at all). False when another one runs: it has taken
// `links` and its window has been brought to the front, or the user has
// been told.
bool becomeTheOnlyDownloader(kelto::platform::InstanceLock& lock, const std::vector<std::string>& links) {
  kelto::Result<std::string> dir = kelto::configDir();
  if (!dir) return true;
  // The running one may have no window yet (it is starting) or no more (it
  // is closing, which takes at most a few seconds): look again meanwhile.
  const auto giveUp = std::chrono::steady_clock::now() + 8s;
  for (;;) {
    kelto::Result<kelto::platform::InstanceLock> taken = kelto::platform::InstanceLock::Take(*dir);
    if (!taken) {
      std::fprintf(stderr, "%s\n", taken.error().message().c_str());
      return true;
    }
    if (taken->held()) {
      lock = std::move(*taken);
      return true;
    }
    if (kelto::platform::HandOffToRunning(*dir, links)) {
      kelto::platform::BringWindowToFront(kWindowTitle);
      return false;
    }
    // A downloader of a version without the channel: without links to hand
    // over, showing its window is all there is to do.
    if (links.empty() && kelto::platform::BringWindowToFront(kWindowTitle)) return false;
    if (std::chrono::steady_clock::now() >= giveUp) break;
    std::this_thread::sleep_for(200ms);
  }
  kelto::platform::ShowMessageBox("Kelto 高速下载器已在运行。", kWindowTitle,
                                  kelto::platform::kMbOk | kelto::platform::kMbIconInformation);
  return false;
}

// Destroys the engine, or ends the process when that takes longer than
// `grace`. The window's close has paused the downloads (their progress files
// are saved) and has given the engine's threads the 5 s a close may take;
// whatever runs after that (a long verification, a stuck disk) is not
// waited for.
void endEngine(std::unique_ptr<kelto::Engine>& eng, std::chrono::milliseconds grace) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread closer([&eng, &ended] {
    eng.reset();
    ended.set_value();
  });
  if (done.wait_for(grace) == std::future_status::ready) {
    closer.join();
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

// Links handed over by later starts, and downloads from the browser's host, go
// to the window's thread, where they are added as if given on the command line. Null when there is no channel (no
// settings folder, or the socket cannot be made): later starts then only
// find the window.
std::unique_ptr<kelto::platform::InstanceChannel> listenForLinks(const kelto::platform::InstanceLock& lock,
                                                                   kelto::App& app, kelto::MainWindow& window) {
  kelto::Result<std::string> dir = kelto::configDir();
  if (!lock.held() || !dir) return nullptr;
  auto channel = kelto::platform::InstanceChannel::Listen(*dir, [&app, &window](std::vector<std::string> args) {
    app.Post([&window, args = std::move(args)] { window.takeHandOff(args); });
  });
  if (!channel) {
    std::fprintf(stderr, "%s\n", channel.error().message().c_str());
    return nullptr;
  }
  return std::move(*channel);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> links = kelto::platform::CommandLineArguments(argc, argv);
  if (!links.empty()) links.erase(links.begin());
  kelto::platform::InstanceLock lock;  // held until the process ends
  if (!becomeTheOnlyDownloader(lock, links)) return 0;
  // Without a Chinese font the window would be boxes: say so before anything starts.
  if (kelto::Result<kelto::FontFaces> faces = kelto::FindFontFaces(); !faces) {
    std::fprintf(stderr, "%s\n", faces.error().message().c_str());
    return 1;
  }
  kelto::Config cfg = kelto::Load();
  kelto::EngineOptions options;
  options.retry.outagePatience = std::chrono::seconds(cfg.OutageWaitSeconds);
  auto eng = std::make_unique<kelto::Engine>(std::move(options));
  kelto::App app("io.kelto.downloader");
  std::unique_ptr<kelto::MainWindow> window = kelto::MainWindow::NewMainWindow(app, *eng, cfg);
  std::unique_ptr<kelto::platform::InstanceChannel> channel = listenForLinks(lock, app, *window);
  if (!links.empty()) window->addLinks(links);
  kelto::Result<void> ran = window->ShowAndRun();
  channel.reset();  // nothing more is posted to the window
  if (!ran) {
    // The window never opened: the restored tasks were only registered.
    eng->Shutdown();
    std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    return 1;
  }
  window.reset();
  endEngine(eng, 1s);
  return 0;
}
