#include "downloader/engine/engine_core.h"

#include <algorithm>

#include <unordered_set>

#include "base/format.h"
#include "base/utf8.h"
#include "base/log.h"
#include "downloader/engine/restore.h"
#include "downloader/run/new_link.h"
#include "downloader/run/probe.h"
#include "downloader/run/run_task.h"
#include "net/url.h"
#include "net/url_text.h"
#include "platform/data_file.h"
#include "platform/files.h"

namespace kelto {

namespace {
constexpr auto kTickInterval = std::chrono::milliseconds(500);
constexpr auto kShutdownWait = std::chrono::seconds(5);

// Set on a probe's thread while it prepares its task: the first body spawned
// there (the task's run, when the probe starts it as its last step) is kept
// here and run on that thread once the probe is done, instead of a new one.
thread_local std::function<void()>* afterProbe = nullptr;
}  // namespace

EngineCore::EngineCore(EngineOptions options)
    : options_(std::move(options)),
      client_(HttpClientOptions{.extraCaFile = options_.extraCAFile}),
      queue_(std::clamp(options_.maxDownloads, 1, kMaxDownloads)),
      speed_(options_.speedLimit),
      runs_{.client = client_,
            .conns = conns_,
            .speed = speed_,
            .holds = holds_,
            .queue = queue_,
            .perConnLimit = options_.perConnLimit,
            .retry = options_.retry,
            .publishLocked = [this](Task& task) { emitLocked(task); },
            .remove = [this](const TaskRef& task) { removeTask(task); }},
      preparation_{.ctx = runs_,
                   .engineEnding = destroying_,
                   .pathsMu = pathsMu_,
                   .pathTaken = [this](const std::string& path, const Task* self) { return pathUsedByTask(path, self); },
                   .start = [this](const std::string& id) { Start(id); }} {}

void EngineCore::startTicker() {
  // The ticker holds only a weak reference: the core's owner decides its life.
  std::weak_ptr<EngineCore> weak = weak_from_this();
  CancelToken closed = closed_;
  ticker_ = std::thread([weak, closed] {
    auto next = std::chrono::steady_clock::now() + kTickInterval;
    for (;;) {
      // Sleeping to a fixed schedule keeps ticks from piling up: a slow tick
      // only delays the next one.
      auto now = std::chrono::steady_clock::now();
      if (next > now && !closed.SleepFor(next - now)) return;
      if (closed.Done()) return;
      std::shared_ptr<EngineCore> core = weak.lock();
      if (!core) return;
      core->tick();
      next = std::max(next + kTickInterval, std::chrono::steady_clock::now());
    }
  });
}

void EngineCore::destroy() {
  // Nobody will see what a probe finds any more: end them first, so that
  // Shutdown's wait is not spent on them.
  destroying_.Cancel();
  probes_.Close();
  // After the window's Shutdown this waits only for what is left of its 5 s.
  Shutdown();
  // Runs still going after Shutdown's grace period are stopped like a pause.
  for (const TaskRef& task : copyOrder()) {
    std::function<void()> cancel;
    {
      std::lock_guard<std::mutex> lock(task->mu);
      cancel = task->cancel;
    }
    if (cancel) cancel();
  }
  taskThreads_.JoinAll();
  if (ticker_.joinable()) ticker_.join();
  saves_.Stop();
}

void EngineCore::spawn(std::function<void()> body) {
  if (afterProbe != nullptr && !*afterProbe) {
    *afterProbe = std::move(body);
    return;
  }
  taskThreads_.Start(std::move(body));
}

EngineCore::TaskRef EngineCore::get(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : it->second;
}

std::vector<EngineCore::TaskRef> EngineCore::copyOrder() {
  std::lock_guard<std::mutex> lock(mu_);
  return order_;
}

void EngineCore::numberTask(Task& task) {
  task.number = ++idSeq_;
  task.id = Format("task-%d", task.number);
}

void EngineCore::emitLocked(Task& task) {
  if (task.status == StatusCanceled) return;
  // A dropped snapshot is made good by the task's next one; the ticker sends
  // that next one itself when none would come (a task at rest).
  task.snapshotDropped = !events.TryPush(task.snapshotLocked());
}

void EngineCore::emitSnapshot(Task& task) {
  std::lock_guard<std::mutex> lock(task.mu);
  emitLocked(task);
}

namespace {

// A link as the user gave it, trimmed, when it is one the engine can fetch.
Result<std::string> acceptedLink(const std::string& raw) {
  std::string url(TrimUnicodeSpace(raw));
  Result<URL> parsed = ParseURL(url);
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    return Error("请输入合法的 http/https 下载链接");
  }
  return url;
}

constexpr char kBusyForNewLink[] = "只能给等待开始、已暂停或失败的下载更新链接";

// The task's runMu, once the run that is ending has ended; not owned when a
// run still holds it after a few seconds.
std::unique_lock<std::mutex> lockRunEnded(Task& task) {
  constexpr auto kPatience = std::chrono::seconds(5);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::unique_lock<std::mutex> lock(task.runMu, std::try_to_lock);
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.try_lock();
  }
  return lock;
}

}  // namespace

Result<TaskSnapshot> EngineCore::AddTask(const std::string& rawURL, const std::string& saveDir, int threads,
                                         const AddOptions& options) {
  const ExpectedDigest& expected = options.expected;
  Result<std::string> accepted = acceptedLink(rawURL);
  if (!accepted.ok()) return accepted.error();
  const std::string& url = *accepted;
  std::optional<ExpectedDigest> given;
  if (!expected.empty()) {
    given = makeExpectedDigest(expected.algorithm, expected.hex, "");
    if (!given) return Errorf("校验值不是合法的 %s 摘要", DigestAlgorithmName(expected.algorithm));
  }
  std::string dir = TrimUnicodeSpace(saveDir).empty() ? "." : saveDir;
  threads = std::clamp(threads, 1, kMaxConnections);

  std::lock_guard<std::mutex> lock(mu_);
  // A task's link changes only under mu_ too, so it is read without the
  // task's mutex here. A
  // canceled task leaves the registry as part of its removal, so every task
  // found here counts as a duplicate.
  for (const TaskRef& other : order_) {
    if (other->url == url) return Error("该链接已经在任务列表中");
  }
  auto task = std::make_shared<Task>();
  numberTask(*task);
  task->url = url;
  task->session = options.session;
  task->chosenName = options.fileName;
  task->saveDir = dir;
  task->threadsRequested = threads;
  if (given) task->given = *given;
  tasks_[task->id] = task;
  order_.push_back(task);
  return task->snapshot();
}

void EngineCore::Start(const std::string& id) {
  TaskRef task = get(id);
  if (!task) return;
  std::unique_lock<std::mutex> lock(task->mu);
  if (task->status == StatusCanceled) return;
  if (task->filePath.empty()) {
    task->autoStart = true;
    // Its place in line is kept while the probe runs.
    queue_.Join(task->number);
    if (!task->probing) {
      task->probing = true;  // claimed here so that a second Start cannot start a second probe
      lock.unlock();
      startProbe(task);
    } else if (task->heldByPause) {
      // Paused while probing: the probe still runs, and now starts the task.
      task->heldByPause = false;
      task->status = StatusProbing;
      emitLocked(*task);
    }
    return;
  }
  switch (task->status) {
    case StatusQueued:
    case StatusDownloading:
    case StatusCompleted:
    case StatusVerifying:  // its run is still deciding the outcome
      return;
    default:
      break;
  }
  if (!task->supportsRange) task->plan->ResetCounters();
  task->stopReason = stopNone;
  task->err.reset();
  task->autoStart = false;
  CancelToken token;
  task->ctx = token;
  task->cancel = [token] { token.Cancel(); };
  task->status = StatusQueued;
  task->pausing = false;
  uint64_t run = ++task->runGen;
  queue_.Join(task->number);
  task->speed = 0;
  task->eta = 0;
  emitLocked(*task);
  lock.unlock();
  // The run's thread starts when the task may take a slot: a long list
  // waits in line without a thread per link.
  queue_.WhenReady(task->number, token, [this, task, run] { spawn([this, task, run] { runTask(runs_, task, run); }); });
}

void EngineCore::Pause(const std::string& id) {
  TaskRef task = get(id);
  if (!task) return;
  std::function<void()> cancel;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusProbing) {
      // The probe goes on, but its end no longer starts the task.
      task->autoStart = false;
      task->heldByPause = true;
      task->status = StatusPaused;
      queue_.Leave(task->number);
      emitLocked(*task);
      return;
    }
    if (task->status != StatusQueued && task->status != StatusDownloading) return;
    task->stopReason = stopPause;
    task->status = StatusPaused;
    task->pausing = true;  // until the run has come to rest with its final save
    task->speed = 0;
    task->eta = 0;
    task->stopTimingLocked();
    cancel = task->cancel;
    emitLocked(*task);
  }
  if (cancel) cancel();
  // A save syncs the data file first, which a slow or hung disk can make
  // take long: the caller (the window) never waits for it. The run's end
  // saves again with the final counters.
  saves_.Post(task);
}

void EngineCore::Cancel(const std::string& id) {
  TaskRef task = get(id);
  if (!task) return;
  std::function<void()> cancel;
  bool running;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCompleted || task->status == StatusCanceled) return;
    task->stopReason = stopCancel;
    cancel = task->cancel;
    running = task->status == StatusQueued || task->status == StatusDownloading;
  }
  if (cancel) cancel();
  // A run in its queue or download phase removes the task when it ends.
  if (!running) removeTask(task);
}

std::optional<TaskSnapshot> EngineCore::Snapshot(const std::string& id) {
  TaskRef task = get(id);
  if (!task) return std::nullopt;
  return task->snapshot();
}

void EngineCore::SetSpeedLimit(int64_t bytesPerSecond) { speed_.SetRate(bytesPerSecond); }

void EngineCore::SetMaxDownloads(int n) {
  const int slots = std::clamp(n, 1, kMaxDownloads);
  queue_.SetSlots(slots);
  // A lower number holds at once: the newest downloads beyond it go back to
  // the queue (paused and started again, keeping what they have), where their
  // place in line lets them continue before anything added after them.
  std::vector<TaskRef> running;
  for (const TaskRef& task : copyOrder()) {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusDownloading) running.push_back(task);
  }
  std::sort(running.begin(), running.end(), [](const TaskRef& a, const TaskRef& b) { return a->number < b->number; });
  for (size_t i = static_cast<size_t>(slots); i < running.size(); ++i) {
    Pause(running[i]->id);
    Start(running[i]->id);
  }
}

void EngineCore::tick() {
  republishRemovals();
  std::vector<TaskRef> tasks = copyOrder();
  Task::Clock::time_point now = Task::Clock::now();
  for (const TaskRef& task : tasks) {
    {
      std::lock_guard<std::mutex> lock(task->mu);
      if (task->status != StatusDownloading) {
        // The last word on a task at rest must reach the reader.
        if (task->snapshotDropped) emitLocked(*task);
        continue;
      }
      int64_t total = task->downloadedTotalLocked();
      task->speedMeter.Sample(now, total);
      task->speed = task->speedMeter.Speed();
      task->eta = task->fileSize > 0 ? task->speedMeter.Remaining(task->fileSize - total) : 0;
      // A paused card shows the estimate: from now on the measured one.
      if (task->eta > 0) task->estimate = task->eta;
    }
    // The save syncs to the disk: it runs on its own thread, so that a slow
    // disk never holds up the measuring and publishing of other tasks.
    saves_.Post(task);
    emitSnapshot(*task);
  }
}

void EngineCore::republishRemovals() {
  std::lock_guard<std::mutex> lock(droppedMu_);
  while (!droppedRemovals_.empty() && events.TryPush(droppedRemovals_.front())) {
    droppedRemovals_.erase(droppedRemovals_.begin());
  }
}

void EngineCore::Shutdown() {
  // The 5 s count from the first call: a later one (the engine's destruction
  // after the window's close) must not make the close wait 5 s more.
  Task::Clock::time_point deadline;
  {
    std::lock_guard<std::mutex> lock(shutdownMu_);
    if (!shutdownDeadline_) shutdownDeadline_ = Task::Clock::now() + kShutdownWait;
    deadline = *shutdownDeadline_;
  }
  closed_.Cancel();
  for (const TaskRef& task : copyOrder()) {
    Status status;
    std::string id;
    {
      std::lock_guard<std::mutex> lock(task->mu);
      status = task->status;
      id = task->id;
    }
    if (status == StatusQueued || status == StatusDownloading) Pause(id);
  }
  auto left = [deadline] {
    return std::max<Task::Clock::duration>(deadline - Task::Clock::now(), Task::Clock::duration::zero());
  };
  // The runs' ends save last; the pauses' own saves must be on disk too.
  taskThreads_.WaitFor(left());
  saves_.WaitIdle(left());
}


void EngineCore::startProbe(const TaskRef& task) {
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled) return;
    task->status = StatusProbing;
    task->err.reset();
    task->probing = true;
    task->speed = 0;
    task->eta = 0;
    emitLocked(*task);
  }
  // The probe's thread starts when its turn at the server comes. Its turn
  // may be handed over on the thread of a probe that just ended: a new
  // thread is started directly, never left until that probe's end.
  probes_.Enqueue(ProbeServerOf(task->url), [this, task](std::optional<ProbeGate::Turn> turn) {
    auto held = std::make_shared<std::optional<ProbeGate::Turn>>(std::move(turn));
    taskThreads_.Start([this, task, held] {
      // The run follows its probe on the probe's thread: one thread fewer to
      // start per link.
      std::function<void()> next;
      afterProbe = &next;
      probeAndPrepare(preparation_, task, std::move(*held));
      afterProbe = nullptr;
      if (next) next();
    });
  });
}

bool EngineCore::pathUsedByTask(const std::string& path, const Task* self) {
  for (const TaskRef& other : copyOrder()) {
    if (other.get() == self) continue;
    std::lock_guard<std::mutex> lock(other->mu);
    if (other->status != StatusCanceled && other->filePath == path) return true;
  }
  return false;
}

void EngineCore::removeTask(const TaskRef& task) {
  std::shared_ptr<platform::DataFile> file;
  std::string filePath;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled) return;
    if (task->cancel) task->cancel();
    file = std::move(task->file);
    task->file.reset();
    task->status = StatusCanceled;
    task->stopReason = stopCancel;
    queue_.Leave(task->number);
    filePath = task->filePath;
  }
  // Workers still writing get an error from here on instead of a write.
  if (file) (void)file->Close();
  removeSidecar(*task);
  if (!filePath.empty()) (void)platform::RemovePath(filePath);
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.erase(task->id);
    std::erase(order_, task);
  }
  TaskSnapshot removed;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    removed = task->snapshotLocked();
  }
  removed.Removed = true;
  // The announcement is the last word on the task: when the queue is full it
  // waits for the ticker to try again.
  if (!events.TryPush(removed)) {
    std::lock_guard<std::mutex> lock(droppedMu_);
    droppedRemovals_.push_back(std::move(removed));
  }
}

std::vector<TaskSnapshot> EngineCore::LoadUnfinished(const std::string& dir) {
  std::vector<TaskSnapshot> restored;
  Result<std::vector<Progress>> found = ScanProgress(dir);
  if (!found.ok()) return restored;

  for (Progress& record : *found) {
    const std::string filePath = record.FilePath;
    TaskRef task = taskFromProgress(std::move(record));
    if (!task) {
      removeSidecarOf(filePath);
      continue;
    }
    numberTask(*task);
    bool registered = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      bool duplicate = false;
      for (const TaskRef& other : order_) duplicate = duplicate || other->url == task->url;
      if (!duplicate) {
        tasks_[task->id] = task;
        order_.push_back(task);
        registered = true;
      }
    }
    if (registered) restored.push_back(task->snapshot());
  }
  return restored;
}

std::vector<Result<TaskSnapshot>> EngineCore::Restore(const std::vector<RestoreRequest>& requests) {
  // Sidecars are read before the registry is locked.
  std::vector<TaskRef> built;
  built.reserve(requests.size());
  for (const RestoreRequest& r : requests) built.push_back(restoredTask(r));
  std::vector<bool> registered = registerRestored(built);
  std::vector<Result<TaskSnapshot>> results;
  results.reserve(built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    if (registered[i]) {
      results.emplace_back(built[i]->snapshot());
    } else {
      results.emplace_back(Error("该链接已经在任务列表中"));
    }
  }
  return results;
}

std::vector<bool> EngineCore::registerRestored(const std::vector<TaskRef>& built) {
  std::vector<bool> registered(built.size(), false);
  std::lock_guard<std::mutex> lock(mu_);
  // A set of the links, so that a list of thousands registers in one pass.
  std::unordered_set<std::string> links;
  for (const TaskRef& task : order_) links.insert(task->url);
  for (size_t i = 0; i < built.size(); ++i) {
    if (!links.insert(built[i]->url).second) continue;
    numberTask(*built[i]);
    tasks_[built[i]->id] = built[i];
    order_.push_back(built[i]);
    registered[i] = true;
  }
  return registered;
}

Result<TaskSnapshot> EngineCore::UpdateLink(const std::string& id, const std::string& rawURL,
                                            const std::optional<RequestSession>& session) {
  Result<std::string> url = acceptedLink(rawURL);
  if (!url.ok()) return url.error();
  TaskRef task = get(id);
  if (!task) return Error("下载任务不存在");
  HeldFile held;
  std::string oldUrl;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (!atRest(*task) || task->status == StatusCompleted) return Error(kBusyForNewLink);
    held = heldFileLocked(*task);
    oldUrl = task->url;
  }
  if (*url == oldUrl && !session) return task->snapshot();
  const RequestSession& sending = session ? *session : task->session;
  CancelToken token = CancelToken::WithTimeout(2 * kProbeTimeout);
  CancelToken::Callback onEnding = destroying_.OnCancel([token] { token.Cancel(); });
  // A closing window waits for the check: it ends with the engine's close.
  CancelToken::Callback onClosing = closed_.OnCancel([token] { token.Cancel(); });
  Result<NewLinkFile> file = checkNewLink(client_, *url, sending, held, token);
  if (!file.ok()) return file.error();

  // No run may read the link while it changes: one still ending after a
  // pause holds runMu for a moment more.
  std::unique_lock<std::mutex> runLock = lockRunEnded(*task);
  if (!runLock.owns_lock()) return Error(kBusyForNewLink);
  {
    // The registry compares links without the tasks' mutexes, so the link
    // changes under both.
    std::lock_guard<std::mutex> registry(mu_);
    for (const TaskRef& other : order_) {
      if (other != task && other->url == *url) return Error("该链接已经在任务列表中");
    }
    std::lock_guard<std::mutex> lock(task->mu);
    if (!atRest(*task) || task->status == StatusCompleted) return Error(kBusyForNewLink);
    adoptNewLinkLocked(*task, *url, *file);
    if (session) task->session = *session;
  }
  runLock.unlock();
  saveSidecar(*task);
  emitSnapshot(*task);
  Logf("链接已更新 %s → %s", RedactUrl(oldUrl), RedactUrl(*url));
  return task->snapshot();
}

bool EngineCore::Forget(const std::string& id) {
  TaskRef task = get(id);
  if (!task) return false;
  // A run still ending (after a pause) holds runMu; it would touch the
  // files once more, so the task is not forgotten under its feet.
  std::unique_lock<std::mutex> runLock(task->runMu, std::try_to_lock);
  if (!runLock.owns_lock()) return false;
  std::string filePath;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (!atRest(*task)) return false;
    // Every thread that still holds the task leaves it alone from now on.
    task->status = StatusCanceled;
    task->stopReason = stopCancel;
    filePath = task->filePath;
  }
  if (!filePath.empty()) {
    // Saves that captured the task before it was forgotten wait for this
    // and then write nothing.
    std::lock_guard<std::mutex> saving(task->saveMu);
    removeSidecarOf(filePath);
  }
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.erase(task->id);
  std::erase(order_, task);
  return true;
}

}  // namespace kelto
