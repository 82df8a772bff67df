#pragma once

// The engine's coordination: the registry of tasks, the commands, the ticker
// that measures and saves, and the threads that prepare and run tasks (whose
// work lives in run/). Nothing outside the engine includes this.
//
// Threads: the caller's thread (commands), the ticker, one probe thread per
// probe, one task thread per run, one worker thread per unfinished range
// (joined by its task thread). Probe and task threads belong to taskThreads,
// which destroy joins before the core can go.
//
// Locks: `mu` guards `tasks` and `order` only. It is held together with a
// task's mutex only by UpdateLink, which changes the task's link under both
// (taking `mu` first); everyone else who needs both copies the registry first.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/cancel.h"
#include "base/thread_group.h"
#include "downloader/engine/engine.h"
#include "downloader/engine/save_queue.h"
#include "downloader/plan/host_holds.h"
#include "downloader/plan/limiter.h"
#include "downloader/plan/speed_limiter.h"
#include "downloader/run/download_queue.h"
#include "downloader/run/prepare.h"
#include "downloader/run/probe_gate.h"
#include "downloader/run/run_context.h"
#include "downloader/run/sidecar_save.h"
#include "downloader/task/task.h"
#include "net/http_client.h"

namespace kelto {

inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxDownloads = 64;

class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  explicit EngineCore(EngineOptions options);

  void startTicker();
  // Ends every thread of the engine, probes included, and waits for them.
  void destroy();

  // Public commands (see engine.h).
  Result<TaskSnapshot> AddTask(const std::string& url, const std::string& saveDir, int threads,
                               const AddOptions& options);
  void Start(const std::string& id);
  void Pause(const std::string& id);
  void Cancel(const std::string& id);
  std::vector<TaskSnapshot> LoadUnfinished(const std::string& dir);
  void SetSpeedLimit(int64_t bytesPerSecond);
  void SetMaxDownloads(int n);
  std::vector<Result<TaskSnapshot>> Restore(const std::vector<RestoreRequest>& requests);
  bool Forget(const std::string& id);
  std::optional<TaskSnapshot> Snapshot(const std::string& id);
  Result<TaskSnapshot> UpdateLink(const std::string& id, const std::string& url,
                                  const std::optional<RequestSession>& session);
  void Shutdown();

  BoundedQueue<TaskSnapshot> events{Engine::kEventCapacity};

 private:
  using TaskRef = std::shared_ptr<Task>;

  TaskRef get(const std::string& id);
  std::vector<TaskRef> copyOrder();
  // Gives a task about to be registered its identifier "task-N" and its
  // number N, the next one.
  void numberTask(Task& task);
  // Publishes the task's snapshot unless the task has been canceled. The
  // snapshot is taken and queued under the task's mutex, so snapshots of one
  // task reach the queue in the order they were taken; queueing never waits.
  void emitSnapshot(Task& task);
  void emitLocked(Task& task);
  void tick();
  // Sends removal announcements that found the event queue full.
  void republishRemovals();
  // Runs `body` on a new thread of taskThreads.
  void spawn(std::function<void()> body);

  void startProbe(const TaskRef& task);
  // True when a registered task other than `self` that is not canceled
  // writes to `path`.
  bool pathUsedByTask(const std::string& path, const Task* self);
  // Ends a canceled task: its files deleted, the task gone from the
  // registry, the removal announced.
  void removeTask(const TaskRef& task);
  // Registers the restored tasks whose links are not registered yet, in one
  // pass; whether each was.
  std::vector<bool> registerRestored(const std::vector<TaskRef>& built);

  EngineOptions options_;
  HttpClient client_;
  ConnLimiter conns_{kMaxConnections};
  // A run holds a slot from the end of its queueing until it has come to
  // rest, so at most maxDownloads tasks download or verify at once. A task
  // is in line from its Start on (also while probing) until it gets its slot
  // or stops waiting; Join and Leave are called under the task's mutex, so
  // that a run that ends and a new Start of the same task agree on whether
  // it is in line.
  DownloadQueue queue_;
  // Shared by the transfers of all runs; each run takes part with a Share.
  SpeedLimiter speed_;
  HostHolds holds_;  // Retry-After of each server, for every task
  ProbeGate probes_{[this] { return probesPerHost(queue_.Slots()); }};
  CancelToken closed_;      // fired by Shutdown: stops the ticker
  CancelToken destroying_;  // fired by destroy: also ends probes
  // What preparations and runs use of the engine.
  RunContext runs_;

  std::mutex mu_;
  std::map<std::string, TaskRef> tasks_;
  std::vector<TaskRef> order_;
  std::atomic<int64_t> idSeq_{0};
  // Held from choosing a task's data file path until the task has published
  // it, so that no two tasks choose the same file. Taken before any task's
  // mutex and before mu_, never while holding them.
  std::mutex pathsMu_;
  Preparation preparation_;

  std::mutex shutdownMu_;  // guards shutdownDeadline_
  // The end of Shutdown's wait, fixed by its first call.
  std::optional<Task::Clock::time_point> shutdownDeadline_;
  std::mutex droppedMu_;  // guards droppedRemovals_; taken with no other lock held
  std::vector<TaskSnapshot> droppedRemovals_;

  ThreadGroup taskThreads_;
  std::thread ticker_;
  // The ticker's and the pauses' sidecar saves.
  SaveQueue saves_{[](Task& task) { saveSidecar(task); }};
};

}  // namespace kelto
