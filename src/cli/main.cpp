// kelto-get: downloads links with the engine of Kelto 高速下载器 from a terminal.

#include <cstdio>
#include <iostream>
#include <iterator>

#include "base/format.h"
#include "base/path.h"
#include "base/version.h"
#include "cli_args.h"
#include "console.h"
#include "downloader/engine/engine.h"
#include "platform/arguments.h"
#include "platform/files.h"
#include "progress_view.h"

namespace {

// A refused link from AddTask exits with 2 like a bad option, although the engine already exists
// by then; a failed --update-link exits with 1 like a failed download.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Flushed on each call, because a redrawn progress line left in the stdio buffer would show up
// late. The length comes from the string, so a zero byte in the text does not cut it short.
void write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// A file of links, or standard input for "-".
kelto::Result<std::string> readLinkFile(const std::string& path) {
  // The cookie file is read through here too, so "-" works for it as well. Piped input is read to
  // its end, so a second "-" in the same run finds nothing left.
  if (path != "-") return kelto::platform::ReadFile(path);
  // The extra parentheses keep this from being parsed as the declaration of a function named text.
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) return kelto::Error("读取标准输入失败");
  return text;
}

// --update-link: registers the unfinished download whose data file is
// `file` from its sidecar and gives it `link`, once that shows the same file.
kelto::Result<kelto::TaskSnapshot> continueWithNewLink(kelto::Engine& engine, const std::string& file,
                                                       const std::string& link, const kelto::RequestSession& session) {
  using namespace kelto;
  std::optional<TaskSnapshot> held;
  // The engine loads by folder, so the file is picked out by its exact base name; the last match
  // wins.
  for (const TaskSnapshot& s : engine.LoadUnfinished(DirName(file))) {
    if (BaseName(s.FilePath) == BaseName(file)) held = s;
  }
  if (!held) return Errorf("%s 不是未下载完的文件（旁边没有它的进度文件）", file);
  return engine.UpdateLink(held->ID, link, session);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelto;

  std::vector<std::string> all = platform::CommandLineArguments(argc, argv);
  // argv can be empty, and begin() + 1 would then point past the end.
  Result<CliArgs> args = ParseCliArgs(std::vector<std::string>(all.begin() + (all.empty() ? 0 : 1), all.end()));
  if (!args.ok()) {
    write(stderr, "kelto-get: " + args.error().message() + "\n\n" + kCliUsage);
    return kExitUsage;
  }
  if (args->help) {
    write(stdout, kCliUsage);
    return kExitOk;
  }
  if (args->version) {
    write(stdout, Format("kelto-get %s（Kelto 高速下载器）\n", kVersion));
    return kExitOk;
  }
  std::vector<std::string> urls = args->urls;
  for (const std::string& file : args->inputFiles) {
    Result<std::string> text = readLinkFile(file);
    if (!text.ok()) {
      write(stderr, Format("kelto-get: 无法读取链接文件 %s：%v\n", file, text.error()));
      return kExitUsage;
    }
    for (std::string& link : ParseLinkList(*text)) urls.push_back(std::move(link));
  }
  // The parser accepts -i without a link on the command line, so an empty list shows only after
  // the files are read. The one-link checks below wait for the same reason: one link in argv plus
  // one from a file makes two.
  if (urls.empty()) {
    write(stderr, std::string("kelto-get: 链接文件中没有下载链接\n\n") + kCliUsage);
    return kExitUsage;
  }
  // One digest describes one file.
  if (args->checksum && urls.size() > 1) {
    write(stderr, Format("kelto-get: --checksum 只能用于一个下载链接（给出了 %d 个）\n\n", urls.size()) + kCliUsage);
    return kExitUsage;
  }

  // A name names one file.
  if (!args->outputName.empty() && urls.size() > 1) {
    write(stderr, Format("kelto-get: -o 只能用于一个下载链接（给出了 %d 个）\n\n", urls.size()) + kCliUsage);
    return kExitUsage;
  }
  if (!args->updateLink.empty() && urls.size() != 1) {
    write(stderr, Format("kelto-get: --update-link 只能用于一个下载链接（给出了 %d 个）\n\n", urls.size()) + kCliUsage);
    return kExitUsage;
  }
  // One set of options serves all the links. The digest and the name can be set here only when
  // there is a single link, as checked above; headers and cookies go with each request for a task.
  AddOptions add{.expected = args->checksum.value_or(ExpectedDigest{}), .session = {}, .fileName = args->outputName};
  add.session.headers = args->headers;
  if (!args->cookieFile.empty()) {
    Result<std::string> text = readLinkFile(args->cookieFile);
    if (!text.ok()) {
      write(stderr, Format("kelto-get: 无法读取 Cookie 文件 %s：%v\n", args->cookieFile, text.error()));
      return kExitUsage;
    }
    Result<std::vector<Cookie>> cookies = ParseCookiesTxt(*text);
    if (!cookies.ok()) {
      write(stderr, Format("kelto-get: %s：%v\n", args->cookieFile, cookies.error()));
      return kExitUsage;
    }
    add.session.cookies = std::move(*cookies);
  }

  // Must stay ahead of the engine: on POSIX a thread inherits the signal mask when it is created,
  // so one started earlier would still let Ctrl-C kill the process before progress is saved.
  CatchInterrupts();
  EngineOptions options;
  options.extraCAFile = args->caFile;
  options.speedLimit = args->limitRate;
  if (args->testRetry) options.retry = *args->testRetry;
  // Applied after testRetry, which replaces the whole retry record and would otherwise wipe out
  // the patience given by the user.
  if (args->retryMaxTime) options.retry.outagePatience = std::chrono::seconds(*args->retryMaxTime);
  Engine engine(std::move(options));
  ProgressView view(StdoutIsTerminal());

  std::vector<std::string> ids;
  if (!args->updateLink.empty()) {
    Result<TaskSnapshot> held = continueWithNewLink(engine, args->updateLink, urls[0], add.session);
    if (!held.ok()) {
      write(stderr, Format("kelto-get: %s\n", held.error().message()));
      return kExitFailed;
    }
    // The view needs its tasks before the loop below: AllFinished() is true for an empty view, so
    // the loop would end at once.
    view.Apply(*held);
    ids.push_back(held->ID);
    // The link now belongs to the continued task; left in the list, it would be added a second
    // time as a new download.
    urls.clear();
  }
  for (const std::string& url : urls) {
    Result<TaskSnapshot> added = engine.AddTask(url, args->folder, args->connections, add);
    if (!added.ok()) {
      write(stderr, Format("kelto-get: %s：%v\n", url, added.error()));
      return kExitUsage;
    }
    view.Apply(*added);
    ids.push_back(added->ID);
  }
  // Start is called only once all links are accepted, so a refused third link returns above before
  // the first two are started.
  for (const std::string& id : ids) engine.Start(id);

  auto nextDraw = ProgressView::Clock::now();
  while (!view.AllFinished()) {
    if (InterruptRequested()) {
      // Shutdown comes before the last drain, so that snapshots it queues still reach the final
      // Render.
      engine.Shutdown();
      while (std::optional<TaskSnapshot> s = engine.Events().TryPop()) view.Apply(*s);
      write(stdout, view.Render(ProgressView::Clock::now()));
      write(stderr, "已暂停：进度已保存，再次运行同一命令即可继续。\n");
      return kExitInterrupted;
    }
    // Waiting up to 100 ms keeps the loop from spinning, yet an interrupt is noticed soon even
    // when no events arrive. The backlog is then drained, so a draw shows the newest state.
    if (std::optional<TaskSnapshot> s = engine.Events().PopFor(std::chrono::milliseconds(100))) view.Apply(*s);
    while (std::optional<TaskSnapshot> s = engine.Events().TryPop()) view.Apply(*s);
    auto now = ProgressView::Clock::now();
    // The second condition forces a last draw: a task that finishes 50 ms after a redraw would
    // otherwise leave its old line on the screen.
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
  // Canceled or removed tasks do not count as failures here; one failed task among several is
  // enough for exit code 1.
  return view.AnyFailed() ? kExitFailed : kExitOk;
}
