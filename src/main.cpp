// KeltoDownloader: the downloader's window. The command line is ignored.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "config/config.h"
#include "downloader/engine.h"
#include "gui/app.h"
#include "gui/font_lookup.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;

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

}  // namespace

int main() {
  // Without a Chinese font the window would be boxes: say so before anything starts.
  if (kelto::Result<kelto::FontFaces> faces = kelto::FindFontFaces(); !faces) {
    std::fprintf(stderr, "%s\n", faces.error().message().c_str());
    return 1;
  }
  kelto::Config cfg = kelto::Load();
  std::unique_ptr<kelto::Engine> eng = kelto::NewEngine(0);
  kelto::App app("io.kelto.downloader");
  std::unique_ptr<kelto::MainWindow> window = kelto::MainWindow::NewMainWindow(app, *eng, cfg);
  kelto::Result<void> ran = window->ShowAndRun();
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
