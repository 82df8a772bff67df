#pragma once

// The engine's inner workings, shared by its commands (engine_core.cpp), the
// preparation of tasks (prepare.cpp), their runs (run_task.cpp) and the
// verification step (verify.cpp). Nothing outside the engine includes this.
//
// Threads: the caller's thread (commands), the ticker, one probe thread per
// probe, one task thread per run, one worker thread per unfinished range
// (joined by its task thread). Probe and task threads belong to taskThreads,
// which destroy joins before the core can go.
//
// Locks: `mu` guards `tasks` and `order` only. It is never held together with
// a task's mutex: whoever needs both copies the registry first.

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
#include "downloader/engine/download_queue.h"
#include "downloader/engine/engine.h"
#include "downloader/engine/save_queue.h"
#include "downloader/plan/host_holds.h"
#include "downloader/plan/limiter.h"
#include "downloader/plan/speed_limiter.h"
#include "downloader/run/digest.h"
#include "downloader/run/probe.h"
#include "downloader/run/transfer_run.h"
#include "downloader/task/task.h"
#include "net/http_client.h"

namespace kelto {

inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxDownloads = 64;
// Time limit of one probe, both requests together.
inline constexpr auto kProbeTimeout = std::chrono::seconds(30);

// What a run downloads: its task's fields, copied under the task's mutex when
// the run enters the download phase and again whenever it starts over.
struct RunSpec {
  std::string filePath, url;
  int64_t fileSize = 0;
  bool supportsRange = false;
  int connections = 1;
  std::shared_ptr<RangePlan> plan;
  std::string etag, lastModified;
  ScheduleStats stats;  // the task's counts before this transfer
  DigestAlgorithm hashAlgorithm = DigestAlgorithm::MD5;  // of the expected digest
};
RunSpec runSpecLocked(const Task& task);

// The task's download as it is, without ranges: for a server that ignores
// them. Takes the task's mutex.
probeResult sameVersionWithoutRanges(Task& task);

class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  explicit EngineCore(EngineOptions options);

  void startTicker();
  // Ends every thread of the engine, probes included, and waits for them.
  void destroy();

  // Public commands (see engine.h).
  Result<TaskSnapshot> AddTask(const std::string& url, const std::string& saveDir, int threads,
                               const ExpectedDigest& expected);
  void Start(const std::string& id);
  void Pause(const std::string& id);
  void Cancel(const std::string& id);
  std::vector<TaskSnapshot> LoadUnfinished(const std::string& dir);
  void SetSpeedLimit(int64_t bytesPerSecond);
  void SetMaxDownloads(int n);
  std::vector<Result<TaskSnapshot>> Restore(const std::vector<RestoreRequest>& requests);
  bool Forget(const std::string& id);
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

  // Preparation (prepare.cpp).
  void startProbe(const TaskRef& task);
  void probeAndPrepare(const TaskRef& task);
  void saveProgress(Task& task);
  // True when a registered task other than `self` that is not canceled writes
  // to `path`.
  bool pathUsedByTask(const std::string& path, const Task* self);

  // Restore (restore.cpp). The tasks built here have no identifier yet.
  // A paused task from a sidecar; nullptr when its ranges are unusable.
  TaskRef taskFromProgress(Progress record);
  // An unfinished download of a list, from the sidecar beside its data file.
  TaskRef taskFromSidecarOf(const RestoreRequest& r);
  TaskRef restoredTask(const RestoreRequest& r);

  // Runs (run_task.cpp).
  // `run` is the task's runGen when the run was started; every step below
  // that changes the task does nothing once a newer run has been started.
  void runTask(const TaskRef& task, uint64_t run);
  void finalizeStopped(const TaskRef& task, uint64_t run);
  void finalizePaused(const TaskRef& task, uint64_t run);
  void failTask(const TaskRef& task, std::optional<Error> err, uint64_t run);
  void finishTask(const TaskRef& task, uint64_t run);
  void removeTask(const TaskRef& task);
  TransferSetup transferSetup(const TaskRef& task, uint64_t run, const RunSpec& spec,
                              std::shared_ptr<platform::DataFile> file);

  // Starting a download over from byte 0 within its run (start_over.cpp).
  // Each returns the error the task fails with, if any, and refreshes `spec`.
  //
  // The server answered with another version (`reason` says how): probes
  // again, and starts over on the version the probe names. A probe that
  // still names the version held means the server contradicts itself.
  std::optional<Error> startOverOnNewVersion(const TaskRef& task, uint64_t run, RunSpec& spec,
                                             platform::DataFile& file, const Error& reason,
                                             const CancelToken& token);
  // The held bytes are suspect: probes again and starts over on what it finds.
  std::optional<Error> startOverOnServersVersion(const TaskRef& task, uint64_t run, RunSpec& spec,
                                                 platform::DataFile& file, const CancelToken& token);
  // Makes the task download `fresh` from byte 0 into the same file: a new
  // plan, a sidecar that claims nothing, the file's old bytes gone.
  std::optional<Error> startOver(const TaskRef& task, uint64_t run, RunSpec& spec, platform::DataFile& file,
                                 const probeResult& fresh);
  // A probe of `url` bound to the run's `token` and to the probe time limit.
  Result<probeResult> reprobe(const std::string& url, const CancelToken& token);
  // Checks the size on disk, and the digest against `expected` (when empty,
  // the file's MD5 is computed and kept without a comparison), of a task its
  // run has moved to StatusVerifying. `hashedStart`: the file's start already
  // hashed during the download, or nullptr. Hashing stops with "任务已取消"
  // when `token` ends.
  Result<void> verifyFile(Task& task, const std::string& path, int64_t expectedSize, const ExpectedDigest& expected,
                          const CancelToken& token, uint64_t run, std::unique_ptr<FileHasher> hashedStart);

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

  std::mutex mu_;
  std::map<std::string, TaskRef> tasks_;
  std::vector<TaskRef> order_;
  std::atomic<int64_t> idSeq_{0};
  // Held from choosing a task's data file path until the task has published
  // it, so that no two tasks choose the same file. Taken before any task's
  // mutex and before mu_, never while holding them.
  std::mutex pathsMu_;

  std::mutex shutdownMu_;  // guards shutdownDeadline_
  // The end of Shutdown's wait, fixed by its first call.
  std::optional<Task::Clock::time_point> shutdownDeadline_;
  std::mutex droppedMu_;  // guards droppedRemovals_; taken with no other lock held
  std::vector<TaskSnapshot> droppedRemovals_;

  CancelToken closed_;      // fired by Shutdown: stops the ticker
  CancelToken destroying_;  // fired by destroy: also ends probes
  ThreadGroup taskThreads_;
  std::thread ticker_;
  // The ticker's sidecar saves.
  SaveQueue saves_{[this](Task& task) { saveProgress(task); }};
};

// Remaining time at the nominal rate of 1.5 MiB/s per connection, capped at
// 99 h; 0 when nothing remains or there are no connections. Nanoseconds.
int64_t estimateDuration(int64_t size, int64_t downloaded, int connections);
// Whole seconds from a sidecar as nanoseconds; a hostile or broken value is
// clamped instead of overflowing.
int64_t secondsToNanos(int64_t seconds);

}  // namespace kelto
