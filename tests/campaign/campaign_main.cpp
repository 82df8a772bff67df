// kelto_fault_campaign: runs many downloads of kelto-get against a scripted
// server whose requests misbehave at random (resets, silence, refusals with
// and without Retry-After, whole answers to ranges, cut bodies, bytes past
// the range, slow answers, a file that changes, a server down for a while),
// and pauses, cancels, kills and reruns kelto-get on the way. Each scenario
// must end with the right bytes reported complete, or with a clear failure
// that a server that behaves then finishes; never wrong bytes reported
// complete, a write outside the save folder, or a run that outlives its bound.
//
//   kelto_fault_campaign [--seed N] [--runs N] [--duration SECONDS] [--run N]
//                        [--bound SECONDS] [--kelto-get PATH] [--verbose]
//
// The seed is printed first; --seed S --run R plays run R of that campaign
// again. Exits 1 when any run was wrong or hung, 2 on bad arguments.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/files.h"
#include "run_scenario.h"
#include "scenario.h"

namespace {

using namespace kelto;
using namespace kelto::campaign;
using Clock = std::chrono::steady_clock;

struct Options {
  uint64_t seed = std::random_device{}() * 4294967296ull + std::random_device{}();
  std::optional<int> runs;
  std::optional<int> duration;  // seconds
  std::optional<int> only;      // one run
  int bound = 120;
  std::string keltoGet = KELTO_GET_PATH;
  bool verbose = false;
};

template <typename T>
bool number(const std::string& text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    int n = 0;
    if (arg == "--seed") {
      if (!number(value(), o.seed)) return std::nullopt;
    } else if (arg == "--runs") {
      if (!number(value(), n) || n < 1) return std::nullopt;
      o.runs = n;
    } else if (arg == "--duration") {
      if (!number(value(), n) || n < 1) return std::nullopt;
      o.duration = n;
    } else if (arg == "--run") {
      if (!number(value(), n) || n < 0) return std::nullopt;
      o.only = n;
    } else if (arg == "--bound") {
      if (!number(value(), o.bound) || o.bound < 1) return std::nullopt;
    } else if (arg == "--kelto-get") {
      o.keltoGet = value();
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else {
      return std::nullopt;
    }
  }
  if (!o.runs && !o.duration) o.runs = 100;
  return o;
}

std::string makeWorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelto-campaign-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--seed N] [--runs N] [--duration SECONDS] [--run N] [--bound SECONDS] "
                 "[--kelto-get PATH] [--verbose]\n",
                 argv[0]);
    return 2;
  }
  RunSettings settings;
  settings.keltoGet = options->keltoGet;
  settings.workDir = makeWorkDir();
  settings.bound = std::chrono::seconds(options->bound);
  if (settings.workDir.empty()) {
    std::fprintf(stderr, "cannot make a working folder\n");
    return 2;
  }
  std::printf("seed %llu (play a run again with --seed %llu --run N)\n",
              static_cast<unsigned long long>(options->seed), static_cast<unsigned long long>(options->seed));
  std::fflush(stdout);

  const Clock::time_point start = Clock::now();
  int runs = 0, complete = 0, failed = 0, wrong = 0, hung = 0;
  for (int run = options->only.value_or(0);; ++run) {
    if (options->only && run != *options->only) break;
    if (!options->only && options->runs && runs >= *options->runs) break;
    if (!options->only && options->duration && Clock::now() - start >= std::chrono::seconds(*options->duration)) break;
    const Scenario scenario = DrawScenario(options->seed, run);
    const Verdict verdict = RunScenario(scenario, settings);
    ++runs;
    const char* word = "";
    switch (verdict.kind) {
      case Verdict::Kind::Complete: ++complete; word = "complete"; break;
      case Verdict::Kind::FailedClearly: ++failed; word = "failed clearly"; break;
      case Verdict::Kind::Wrong: ++wrong; word = "WRONG"; break;
      case Verdict::Kind::Hung: ++hung; word = "HUNG"; break;
    }
    const bool bad = verdict.kind == Verdict::Kind::Wrong || verdict.kind == Verdict::Kind::Hung;
    if (options->verbose || bad) {
      std::printf("run %d: %s [%s]\n  %s\n", run, word, verdict.story.c_str(), scenario.Describe().c_str());
    }
    if (bad) {
      std::printf("  %s\n  files kept in %s\n  play it again: %s --seed %llu --run %d\n", verdict.detail.c_str(),
                  verdict.folder.c_str(), argv[0], static_cast<unsigned long long>(options->seed), run);
    } else {
      std::error_code ec;
      std::filesystem::remove_all(verdict.folder, ec);
      std::filesystem::remove_all(verdict.folder + "-logs", ec);
    }
    std::fflush(stdout);
  }
  std::printf("%d runs: %d complete, %d failed clearly, %d wrong, %d hung (seed %llu)\n", runs, complete, failed, wrong,
              hung, static_cast<unsigned long long>(options->seed));
  if (wrong + hung == 0) {
    std::error_code ec;
    std::filesystem::remove_all(settings.workDir, ec);
  }
  return wrong + hung == 0 ? 0 : 1;
}
