// Downloads with the engine under a speed limit that changes on a schedule,
// for bench/downloaders.py's "limit" scenario: kelto-get has no way to change
// its limit while it runs, so this drives the engine the way the window does.
//
// Usage: kelto_limit_bench --dir FOLDER --phase SECONDS:RATE [--phase ...]
//                          URL CONNECTIONS [URL CONNECTIONS ...]
// Every download is started at once; each phase sets the engine's limit
// (bytes per second, 0: none) and lasts its seconds. After the last phase
// the downloads are paused and one line of JSON goes to stdout:
//   {"phases": [[start, rate], ...],
//    "samples": [[received, download, bytes, active], ...],
//    "completed": [download, ...]}
// Times are seconds since the first phase began; a sample is a snapshot of
// one download (the engine sends one per download twice a second): when it
// was received, the bytes downloaded so far and the download's active time
// at the moment they were counted. A busy machine may deliver a snapshot
// late; the active time is not late, so the rates are computed from it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "downloader/engine/engine.h"

namespace {

struct Phase {
  double seconds = 0;
  int64_t rate = 0;
};

struct Download {
  std::string url;
  int connections = 16;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "kelto_limit_bench: %s\nusage: kelto_limit_bench --dir FOLDER --phase SECONDS:RATE [--phase ...] "
               "URL CONNECTIONS [URL CONNECTIONS ...]\n",
               problem.c_str());
  std::exit(2);
}

Phase parsePhase(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) usage("bad phase " + text);
  char* end = nullptr;
  Phase phase;
  phase.seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + colon || phase.seconds <= 0) usage("bad phase " + text);
  phase.rate = std::strtoll(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || phase.rate < 0) usage("bad phase " + text);
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelto;
  using Clock = std::chrono::steady_clock;

  std::string dir;
  std::vector<Phase> phases;
  std::vector<Download> downloads;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--phase" && i + 1 < argc) {
      phases.push_back(parsePhase(argv[++i]));
    } else if (i + 1 < argc) {
      downloads.push_back(Download{arg, std::atoi(argv[++i])});
    } else {
      usage("unexpected " + arg);
    }
  }
  if (dir.empty() || phases.empty() || downloads.empty()) usage("missing arguments");

  EngineOptions options;
  options.speedLimit = phases.front().rate;
  Engine engine(options);
  std::vector<std::string> ids;
  for (const Download& d : downloads) {
    Result<TaskSnapshot> added = engine.AddTask(d.url, dir, d.connections);
    if (!added.ok()) usage(d.url + ": " + added.error().message());
    ids.push_back(added->ID);
  }

  const Clock::time_point start = Clock::now();
  auto since = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  for (const std::string& id : ids) engine.Start(id);

  std::string samples, phaseList;
  std::set<size_t> completed;
  double phaseStart = 0;
  for (size_t p = 0; p < phases.size(); ++p) {
    if (p > 0) engine.SetSpeedLimit(phases[p].rate);
    phaseStart = p == 0 ? 0 : since();
    phaseList += (p > 0 ? "," : "") + std::string("[") + std::to_string(phaseStart) + "," +
                 std::to_string(phases[p].rate) + "]";
    const Clock::time_point phaseEnd =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phaseStart + phases[p].seconds));
    while (Clock::now() < phaseEnd) {
      std::optional<TaskSnapshot> s = engine.Events().PopFor(
          std::min<Clock::duration>(std::chrono::milliseconds(100), phaseEnd - Clock::now()));
      if (!s) continue;
      for (size_t k = 0; k < ids.size(); ++k) {
        if (ids[k] != s->ID) continue;
        if (s->Status == StatusDownloading || s->Status == StatusCompleted) {
          samples += (samples.empty() ? "" : ",") + std::string("[") + std::to_string(since()) + "," +
                     std::to_string(k) + "," + std::to_string(s->Downloaded) + "," +
                     std::to_string(static_cast<double>(s->Duration) / 1e9) + "]";
        }
        if (s->Status == StatusCompleted) completed.insert(k);
        if (s->Status == StatusFailed) std::fprintf(stderr, "download %zu failed: %s\n", k, s->Error.c_str());
      }
    }
  }
  engine.Shutdown();

  std::string done;
  for (size_t k : completed) done += (done.empty() ? "" : ",") + std::to_string(k);
  std::printf("{\"phases\": [%s], \"samples\": [%s], \"completed\": [%s]}\n", phaseList.c_str(), samples.c_str(),
              done.c_str());
  return 0;
}
