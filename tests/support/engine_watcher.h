#pragma once

// A reader of the engine's events for tests: it runs on the test's thread and
// keeps every snapshot of every task, so a test can wait for a state and look
// back at the way there.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "downloader/engine/engine.h"
#include "downloader/task/status.h"

namespace kelto::testing {

using namespace std::chrono_literals;

// Engine options whose retries come within milliseconds; the real ones are
// seconds. The stall time stays long enough for tests that hold a request
// still on purpose, even on a loaded machine.
inline EngineOptions QuickRetries() {
  EngineOptions options;
  options.retry.retryBase = 20ms;
  options.retry.retryMax = 100ms;
  options.retry.stallTimeout = 10s;
  // A lost server is waited for a second, looked for every 200 ms at most.
  options.retry.outagePatience = 1s;
  options.retry.outageRetryMax = 200ms;
  return options;
}

// Reads the engine's events on the test's thread and keeps every snapshot.
class Watcher {
 public:
  explicit Watcher(Engine& engine) : engine_(engine) {}

  // Waits for a snapshot of `id` that satisfies `pred`, looking at the ones
  // seen so far from number `from` on.
  TaskSnapshot WaitFor(const std::string& id, const std::function<bool(const TaskSnapshot&)>& pred,
                       std::chrono::milliseconds timeout = 30s, size_t from = 0) {
    for (size_t i = from; i < seen_[id].size(); ++i) {
      if (pred(seen_[id][i])) return seen_[id][i];
    }
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<TaskSnapshot> s = engine_.Events().PopFor(50ms);
      if (!s) continue;
      seen_[s->ID].push_back(*s);
      if (s->ID == id && pred(*s)) return *s;
    }
    ADD_FAILURE() << "timed out waiting for " << id << "; last status "
                  << (seen_[id].empty() ? std::string("none") : String(seen_[id].back().Status)) << ", error "
                  << (seen_[id].empty() ? std::string() : seen_[id].back().Error);
    return seen_[id].empty() ? TaskSnapshot{} : seen_[id].back();
  }
  TaskSnapshot WaitStatus(const std::string& id, Status status, std::chrono::milliseconds timeout = 30s) {
    return WaitFor(id, [status](const TaskSnapshot& s) { return s.Status == status; }, timeout);
  }
  // Paused, and the pause's saves are done.
  TaskSnapshot WaitPaused(const std::string& id, std::chrono::milliseconds timeout = 30s) {
    return WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusPaused && !s.Pausing; }, timeout);
  }
  // The first snapshot of `id` at rest: paused (its progress saved),
  // completed, failed or removed.
  TaskSnapshot WaitRest(const std::string& id, size_t from = 0) {
    return WaitFor(
        id,
        [](const TaskSnapshot& s) {
          return s.Removed || (s.Status == StatusPaused && !s.Pausing) || s.Status == StatusCompleted ||
                 s.Status == StatusFailed;
        },
        30s, from);
  }
  const std::vector<TaskSnapshot>& History(const std::string& id) {
    while (std::optional<TaskSnapshot> s = engine_.Events().TryPop()) seen_[s->ID].push_back(*s);
    return seen_[id];
  }

 private:
  Engine& engine_;
  std::map<std::string, std::vector<TaskSnapshot>> seen_;
};

}  // namespace kelto::testing
