#pragma once

// Which of the tasks that want to download may: at most `slots` at once, in
// the order the tasks were added to the engine (a paste of several links
// keeps its order; a download resumed later goes by its link's addition
// too, not by when it was resumed).
//
// A task takes its place in line when it is started, and keeps it while its
// probe runs, so a slow probe does not let links added after it overtake
// it: of the free slots, the first tasks in line are entitled to one, whether
// they are ready to download yet or not. A probe ends within its timeout,
// so such a slot is kept free for a limited time only.
//
// Thread-safe; `mu_` is held for the bookkeeping only. Each waiting task has
// a wake-up of its own, and a change wakes only the tasks it entitles: with
// hundreds of links waiting, waking them all at every finished download
// cost more than the downloads.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace kelto {

class DownloadQueue {
 public:
  // `slots` below 1 counts as 1.
  explicit DownloadQueue(int slots);
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // A raise lets waiting tasks start at once; a lower count stops no
  // download: running ones finish, and none starts until fewer run than it.
  void SetSlots(int slots);
  int Slots() const;

  // A download slot, held from a successful Acquire until it is destroyed,
  // which must happen before the queue's destruction.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot();

   private:
    friend class DownloadQueue;
    explicit Slot(DownloadQueue* queue) : queue_(queue) {}
    DownloadQueue* queue_;  // null once moved from
  };

  // `place`: the task's number in the order of addition (task-N's N). The
  // task waits for a slot from now on; joining again changes nothing.
  void Join(int64_t place);
  // It no longer waits (paused or canceled before its turn, probe failed).
  void Leave(int64_t place);
  // Waits until `place` (joining the line if it is not in it) is entitled to
  // a slot and takes it, leaving the line. On the token's end: its error,
  // and the place stays in line until Leave.
  Result<Slot> Acquire(int64_t place, const CancelToken& token);
  // Calls `ready` once, when waiting for a slot is worth a thread: `place`
  // is entitled to one (at once, on the caller's thread, when it is now),
  // it left the line, or `token` ended. The slot is still taken with
  // Acquire, which decides. `ready` runs with no lock of the queue held, on
  // the thread of the change.
  void WhenReady(int64_t place, const CancelToken& token, std::function<void()> ready);

 private:
  struct Hint;
  using Hints = std::vector<std::shared_ptr<Hint>>;

  bool entitledLocked(int64_t place) const;
  // Wakes the waiting tasks that are entitled to a slot now, and takes
  // their hints, to be fired once mu_ is released.
  Hints wakeEntitledLocked();
  static void fire(const Hints& hints);
  void release();

  mutable std::mutex mu_;
  int slots_;
  int running_ = 0;
  std::set<int64_t> line_;
  std::multimap<int64_t, std::condition_variable*> waiting_;  // place → its Acquire's wake-up
  std::multimap<int64_t, std::shared_ptr<Hint>> hints_;     // place → WhenReady not fired yet
};

}  // namespace kelto
