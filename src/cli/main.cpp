// kelto-get: downloads links with the engine of Kelto 高速下载器 from a terminal.

#include <cstdio>
#include <iostream>

#include "base/format.h"
#include "cli_args.h"
#include "console.h"
#include "downloader/engine.h"
#include "platform/arguments.h"
#include "progress_view.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

void write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelto;

  std::vector<std::string> all = platform::CommandLineArguments(argc, argv);
  Result<CliArgs> args = ParseCliArgs(std::vector<std::string>(all.begin() + (all.empty() ? 0 : 1), all.end()));
  if (!args.ok()) {
    write(stderr, "kelto-get: " + args.error().message() + "\n\n" + kCliUsage);
    return kExitUsage;
  }
  if (args->help) {
    write(stdout, kCliUsage);
    return kExitOk;
  }

  CatchInterrupts();
  EngineOptions options;
  options.extraCAFile = args->caFile;
  Engine engine(std::move(options));
  ProgressView view(StdoutIsTerminal());

  std::vector<std::string> ids;
  for (const std::string& url : args->urls) {
    Result<TaskSnapshot> added = engine.AddTask(url, args->folder, args->connections);
    if (!added.ok()) {
      write(stderr, Format("kelto-get: %s：%v\n", url, added.error()));
      return kExitUsage;
    }
    view.Apply(*added);
    ids.push_back(added->ID);
  }
  for (const std::string& id : ids) engine.Start(id);

  auto nextDraw = ProgressView::Clock::now();
  while (!view.AllFinished()) {
    if (InterruptRequested()) {
      engine.Shutdown();
      while (std::optional<TaskSnapshot> s = engine.Events().TryPop()) view.Apply(*s);
      write(stdout, view.Render(ProgressView::Clock::now()));
      write(stderr, "已暂停：进度已保存，再次运行同一命令即可继续。\n");
      return kExitInterrupted;
    }
    if (std::optional<TaskSnapshot> s = engine.Events().PopFor(std::chrono::milliseconds(100))) view.Apply(*s);
    while (std::optional<TaskSnapshot> s = engine.Events().TryPop()) view.Apply(*s);
    auto now = ProgressView::Clock::now();
    if (now >= nextDraw || view.AllFinished()) {
      write(stdout, view.Render(now));
      nextDraw = now + kRedrawInterval;
    }
  }

  for (const TaskSnapshot& t : view.Tasks()) {
    if (args->verbose) write(stdout, TaskSummary(t) + "\n");
    if (t.Status == StatusFailed) {
      write(stderr, Format("下载失败：%s：%s\n", t.FileName.empty() ? t.URL : t.FileName, t.Error));
    }
  }
  return view.AnyFailed() ? kExitFailed : kExitOk;
}
