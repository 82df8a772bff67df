// KeltoDownloader: the downloader's window. The command line is ignored.

#include <cstdio>

#include "config/config.h"
#include "downloader/engine.h"
#include "gui/app.h"
#include "gui/font_lookup.h"
#include "ui/window.h"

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
  return 0;
}
