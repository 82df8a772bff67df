#pragma once

// The download engine: the registry of tasks, their state machine, the
// download slots (five by default) given in the order tasks were added, 64
// connection permits, the speed limit shared by all downloads, the 500 ms
// ticker, and the event stream of task snapshots.
//
// Callers (the window, kelto-get) use only the public commands below and the
// snapshots on Events(). Every command returns at once except Shutdown(),
// which waits at most 5 s. Commands that name an unknown task, or that do not
// fit the task's state, are ignored without a message.
//
// Thread-safety: the commands may be called from any thread; the window calls
// them from its GUI thread. Events() is read by one consumer thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "downloader/engine/restore_request.h"
#include "downloader/plan/retry_options.h"
#include "downloader/task/task_snapshot.h"
#include "net/expected_digest.h"
#include "net/session.h"

namespace kelto {

class EngineCore;

struct EngineOptions {
  // Byte-rate limit of each connection in bytes per second; 0 or less: none.
  int64_t perConnLimit = 0;
  // Limit of all downloads together in bytes per second; 0 or less: none.
  // Downloads that could all go faster get equal parts of it.
  int64_t speedLimit = 0;
  // Downloads that run at once (1..64); the others wait in line, in the
  // order they were added.
  int maxDownloads = 5;
  // A CA certificate file trusted in addition to the system's store; empty: none.
  std::string extraCAFile;
  // Stall time, back-off and failure limit of the connections.
  RetryOptions retry;
};

// How a download is added beside its link, folder and connections.
struct AddOptions {
  ExpectedDigest expected = {};  // the user's digest; empty: none
  RequestSession session = {};   // sent on every request of the download
  std::string fileName = {};     // the user's or the browser's; empty: the server's
};

class Engine {
 public:
  static constexpr size_t kEventCapacity = 512;

  explicit Engine(EngineOptions options = {});
  // Shuts down (if not done yet) and waits until every engine thread has ended.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Snapshots of every change, in the order each task's changes happened.
  // Writers never wait: when 512 snapshots are unread, new ones are dropped.
  BoundedQueue<TaskSnapshot>& Events();

  // Registers a link in StatusPending. Fails with "请输入合法的 http/https 下载链接"
  // or "该链接已经在任务列表中". Publishes nothing: the snapshot is returned.
  // `expected`: a digest the user gives (its source is ignored), which the
  // file must match whatever the server advertises; empty: none. Fails with
  // "校验值不是合法的 %s 摘要" when its hex is not of the algorithm's length.
  Result<TaskSnapshot> AddTask(const std::string& url, const std::string& saveDir, int threads,
                               const ExpectedDigest& expected = {});
  // The same with the digest, a session (headers and cookies for every
  // request of the download) and a file name chosen by the user or the
  // browser, which wins over the server's (cleaned like it; numbered when
  // the file exists).
  Result<TaskSnapshot> AddTask(const std::string& url, const std::string& saveDir, int threads,
                               const AddOptions& options);
  void Start(const std::string& id);
  void Pause(const std::string& id);
  // The task as it is now (what its next snapshot would say); nothing for an
  // unknown id. Publishes nothing.
  std::optional<TaskSnapshot> Snapshot(const std::string& id);
  void Cancel(const std::string& id);
  // Restores the unfinished downloads of `dir` as paused tasks and returns
  // their snapshots in registration order. Publishes nothing.
  std::vector<TaskSnapshot> LoadUnfinished(const std::string& dir);
  // Changes the limit of all downloads together (bytes per second, 0 or less:
  // none) while they run; in force within a second.
  void SetSpeedLimit(int64_t bytesPerSecond);
  // Changes the number of downloads that run at once (clamped to 1..64). A
  // raise starts waiting ones at once; a lower number puts the newest running
  // ones beyond it back into the queue (keeping their bytes), from which they
  // continue first when a slot frees.
  void SetMaxDownloads(int n);
  // Registers the downloads of an earlier run again, in the given order:
  // completed ones as completed, failed ones with their error, the others
  // paused (continued from their sidecars wherever those lie). Returns each
  // one's snapshot, or why it was not registered ("该链接已经在任务列表中").
  // Publishes nothing.
  std::vector<Result<TaskSnapshot>> Restore(const std::vector<RestoreRequest>& requests);
  // Gives a task that holds bytes a new link for the same file (an expired
  // signed link, a mirror that went away): probes it, and when its size,
  // digest and validators, or else a few held blocks compared with its
  // bytes, show the same file, the task continues from there with the bytes
  // it holds. Only for a task waiting to start, paused or failed (a failed one
  // comes back paused); a start afterwards continues it. Fails, changing
  // nothing, with why the link cannot serve ("新链接不是同一个文件：…",
  // "该链接已经在任务列表中", …). Waits for the probe and the check (up to a
  // minute); publishes the new snapshot. `session`, when given, replaces the
  // task's headers and cookies (a terminal gives its options again).
  Result<TaskSnapshot> UpdateLink(const std::string& id, const std::string& url,
                                  const std::optional<RequestSession>& session = std::nullopt);
  // Unregisters a task at rest (waiting to start, paused, failed or
  // completed) without touching its data file; its sidecar goes, so that it
  // is not restored again. False, and nothing changes, for a task that is
  // probing, queued, downloading or verifying, or unknown. Publishes nothing.
  bool Forget(const std::string& id);
  // Pauses every queued or downloading task (their sidecars stay) and waits up
  // to 5 s for the engine's threads. Calling it again is harmless.
  void Shutdown();

 private:
  std::shared_ptr<EngineCore> core_;
};

// The engine of the program: no per-connection rate limit.
inline std::unique_ptr<Engine> NewEngine(int64_t perConnLimit) {
  EngineOptions options;
  options.perConnLimit = perConnLimit;
  return std::make_unique<Engine>(std::move(options));
}

}  // namespace kelto
