#include "run_scenario.h"

#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/path.h"
#include "downloader/sidecar/progress.h"
#include "fault_picker.h"
#include "judge.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/scripted_server.h"
#include "support/tree_picture.h"

namespace kelto::campaign {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The retry timings kelto-get runs with: back-off from 50 ms to 400 ms, a
// request silent for 2 s ended; the real ones are seconds.
constexpr const char* kTestRetry = "--test-retry=50,400,2000";
// A lost server is waited for 30 s: longer than any outage drawn, shorter
// than a run's bound, so that a download that never notices the server's
// return fails clearly instead of hanging.
constexpr const char* kRetryMaxTime = "--retry-max-time=30";

class ScenarioRunner {
 public:
  ScenarioRunner(const Scenario& scenario, const RunSettings& settings)
      : scenario_(scenario), settings_(settings), picker_(scenario) {
    folder_ = JoinPath(settings.workDir, Format("run-%d", scenario.run));
    saveDir_ = JoinPath(folder_, "save");
    logsDir_ = folder_ + "-logs";
    (void)platform::CreateFolders(saveDir_);
    (void)platform::CreateFolders(logsDir_);
    (void)platform::CreateFolders(JoinPath(folder_, "outside"));
    (void)platform::WriteFile(JoinPath(folder_, "outside/keep.txt"), "not yours");
    serveVersion(0);
    outsideBefore_ = testing::TreePicture(folder_, saveDir_);
  }

  Verdict Run() {
    for (size_t i = 0; i < scenario_.invocations.size(); ++i) {
      const Invocation& call = scenario_.invocations[i];
      if (call.changeBefore) serveNextVersion();
      std::optional<RunOutput> run = invoke(call);
      if (!run) return hung(Format("run %d of kelto-get outlived its bound of %d s", i + 1, settings_.bound.count()));
      story(Name(call.interrupt), run->status);
      if (std::string w = checkAlways(*run); !w.empty()) return wrong(w);
      switch (run->status) {
        case 0:
          if (std::string w = CheckCompleted(*run, saveDir_, versionsSoFar()); !w.empty()) return wrong(w);
          return verdict(Verdict::Kind::Complete);
        case 1:
          if (std::string w = CheckFailedClearly(*run); !w.empty()) return wrong(w);
          if (std::string w = CheckSidecars(saveDir_, versionsSoFar()); !w.empty()) return wrong(w);
          return recover();
        case 130:
          if (call.interrupt != Interrupt::Pause && call.interrupt != Interrupt::Cancel) break;
          if (run->err.find("已暂停") == std::string::npos) return wrong("interrupted without \"已暂停\"");
          if (std::string w = CheckSidecars(saveDir_, versionsSoFar()); !w.empty()) return wrong(w);
          if (call.interrupt == Interrupt::Cancel) deletePartialFiles(call.deleteSidecarToo);
          continue;
        case 128 + SIGKILL:
          if (call.interrupt != Interrupt::Kill) break;
          if (std::string w = CheckSidecars(saveDir_, versionsSoFar()); !w.empty()) return wrong(w);
          continue;
        default:
          break;
      }
      return wrong(Format("run %d of kelto-get ended with exit status %d", i + 1, run->status) + tail(run->err));
    }
    return wrong("the scenario ended without a finished or failed run");
  }

 private:
  // Version `version` as served by mirror or node `node`: each names the
  // version's bytes with its own ETag (the version's, told apart per node);
  // one server names them as the version does.
  testing::Script scriptFor(size_t version, std::optional<int> node = std::nullopt) {
    const FileVersion& v = scenario_.versions[version];
    testing::Script script = testing::Script::File(v.body).Ranges().Header("Accept-Ranges", "bytes").Rate(scenario_.rate);
    if (!v.etag.empty()) script.Header("ETag", node ? nodeETag(v.etag, *node) : v.etag);
    if (!v.lastModified.empty()) script.Header("Last-Modified", v.lastModified);
    if (!v.contentMD5.empty()) script.Header("Content-MD5", v.contentMD5);
    if (!scenario_.hostileName.empty()) {
      // An absolute name points into this scenario's own folder.
      std::string name = scenario_.hostileName.starts_with("/") ? folder_ + scenario_.hostileName : scenario_.hostileName;
      script.Header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    }
    FaultPicker* picker = &picker_;
    script.PerRequest([picker](const testing::RecordedRequest& r) { return picker->Pick(r); });
    return script;
  }

  static std::string nodeETag(const std::string& etag, int node) {
    if (etag.size() < 2 || etag.back() != '"') return etag;
    return etag.substr(0, etag.size() - 1) + Format("-n%d\"", node);
  }

  // Serves `version` from the scenario's servers: behind a redirector each
  // mirror at its own path, in a pool each node in turn at the link's path.
  void serveVersion(size_t version) {
    switch (scenario_.servers) {
      case Servers::One:
        server_.Serve("/file.bin", scriptFor(version));
        return;
      case Servers::Mirrors: {
        std::vector<std::vector<testing::HeaderField>> locations;
        for (int i = 0; i < scenario_.serverCount; ++i) {
          const std::string at = Format("/m%d/file.bin", i);
          server_.Serve(at, scriptFor(version, i));
          locations.push_back({{"Location", at}});
        }
        server_.Serve("/file.bin", testing::Script::Status(302).Nodes(locations));
        return;
      }
      case Servers::Pool: {
        // The nodes' ETags come from Nodes, so the script names none itself.
        const FileVersion& v = scenario_.versions[version];
        testing::Script script = scriptFor(version);
        std::vector<std::vector<testing::HeaderField>> nodes;
        for (int i = 0; i < scenario_.serverCount; ++i) {
          nodes.push_back({});
          if (!v.etag.empty()) nodes.back().push_back({"ETag", nodeETag(v.etag, i)});
        }
        std::erase_if(script.headers, [](const testing::HeaderField& h) { return h.name == "ETag"; });
        server_.Serve("/file.bin", script.Nodes(nodes));
        return;
      }
    }
  }

  void serveNextVersion() {
    if (version_ + 1 >= scenario_.versions.size()) return;
    serveVersion(++version_);
  }

  std::vector<FileVersion> versionsSoFar() const {
    return {scenario_.versions.begin(), scenario_.versions.begin() + static_cast<std::ptrdiff_t>(version_ + 1)};
  }

  int64_t sentSince(size_t first) const {
    std::vector<testing::RecordedRequest> requests = server_.Requests();
    int64_t sent = 0;
    for (size_t i = first; i < requests.size(); ++i) sent += requests[i].bodySent;
    return sent;
  }

  // Runs kelto-get once and sets off the events of `call` as the server's
  // bytes reach them; nullopt when it outlived the bound (it is killed).
  std::optional<RunOutput> invoke(const Invocation& call) {
    const size_t first = server_.RequestCount();
    testing::ChildProcess child({settings_.keltoGet, "-c", std::to_string(scenario_.connections), "-d", saveDir_,
                                 kTestRetry, kRetryMaxTime, server_.Url("/file.bin")},
                                logsDir_);
    if (!child.started()) return RunOutput{-1, "", "kelto-get could not be started"};
    const Clock::time_point start = Clock::now();
    bool signalled = false, changed = false, wentDown = false, down = false;
    Clock::time_point upAgain{};
    for (;;) {
      int status = child.Wait(20ms);
      if (status >= 0) {
        comeBack(down);
        return RunOutput{status, child.Stdout(), child.Stderr()};
      }
      const Clock::time_point now = Clock::now();
      const int64_t sent = sentSince(first);
      if (call.changeAt && !changed && sent >= *call.changeAt) {
        serveNextVersion();
        changed = true;
      }
      if (call.downAt && !wentDown && sent >= *call.downAt) {
        server_.GoDown();
        wentDown = down = true;
        upAgain = now + std::chrono::milliseconds(call.downMillis);
      }
      if (down && now >= upAgain) comeBack(down);
      if (call.interrupt != Interrupt::None && !signalled && sent >= call.interruptAt) {
        child.Signal(call.interrupt == Interrupt::Pause ? SIGINT : call.interrupt == Interrupt::Cancel ? SIGTERM : SIGKILL);
        signalled = true;
      }
      if (now - start > settings_.bound) {
        child.Signal(SIGKILL);
        child.Wait();
        comeBack(down);
        return std::nullopt;
      }
    }
  }

  void comeBack(bool& down) {
    if (down && !server_.ComeBack()) harnessError_ = "the scripted server could not listen again on its port";
    down = false;
  }

  // The checks that hold after every run of kelto-get.
  std::string checkAlways(const RunOutput& run) {
    if (!harnessError_.empty()) return "campaign error: " + harnessError_;
    if (std::string w = CheckNoSanitizerReport(run); !w.empty()) return w;
    if (testing::TreePicture(folder_, saveDir_) != outsideBefore_) return "a file outside the save folder changed";
    return "";
  }

  // A user who cancels deletes the partial file, and sometimes its sidecar
  // and marker too.
  void deletePartialFiles(bool sidecarsToo) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(saveDir_), ec)) {
      const std::string name = PathText(entry.path().filename());
      bool bookkeeping = name.ends_with(".progress.json") || name.ends_with(".downloading");
      if (!bookkeeping || sidecarsToo) fs::remove(entry.path(), ec);
    }
  }

  // After a failure: the same command with a server that behaves must finish
  // the file.
  Verdict recover() {
    picker_.Calm();
    std::optional<RunOutput> run = invoke(Invocation{});
    if (!run) return hung("the run after the failure outlived its bound");
    story("recover", run->status);
    if (std::string w = checkAlways(*run); !w.empty()) return wrong(w);
    if (run->status != 0) {
      return wrong(Format("after a failure, a server that behaves could not finish the file (exit %d)", run->status) +
                   tail(run->err));
    }
    if (std::string w = CheckCompleted(*run, saveDir_, versionsSoFar()); !w.empty()) return wrong("after a failure: " + w);
    return verdict(Verdict::Kind::FailedClearly);
  }

  void story(const char* what, int status) { story_ += Format("%s%s:%d", story_.empty() ? "" : " ", what, status); }
  static std::string tail(const std::string& err) {
    return "\n    last output: " + (err.size() > 600 ? "…" + err.substr(err.size() - 600) : err);
  }
  Verdict verdict(Verdict::Kind kind, std::string detail = "") {
    return Verdict{kind, std::move(detail), story_, folder_};
  }
  Verdict wrong(std::string detail) { return verdict(Verdict::Kind::Wrong, std::move(detail)); }
  Verdict hung(std::string detail) { return verdict(Verdict::Kind::Hung, std::move(detail)); }

  const Scenario& scenario_;
  const RunSettings& settings_;
  std::string folder_, saveDir_, logsDir_;
  // Declared before the server, whose connection threads call it until the
  // server is gone.
  FaultPicker picker_;
  testing::ScriptedServer server_;
  size_t version_ = 0;  // the version served now
  std::map<std::string, std::string> outsideBefore_;
  std::string story_;
  std::string harnessError_;
};

}  // namespace

Verdict RunScenario(const Scenario& scenario, const RunSettings& settings) {
  return ScenarioRunner(scenario, settings).Run();
}

}  // namespace kelto::campaign
