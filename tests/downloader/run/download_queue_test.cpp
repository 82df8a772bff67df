#include "downloader/run/download_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>

namespace kelto {
namespace {

using namespace std::chrono_literals;
using Slot = DownloadQueue::Slot;

// Tasks asking the queue for slots.
class Tasks {
 public:
  explicit Tasks(DownloadQueue& queue) : queue_(queue) {}
  ~Tasks() {
    for (auto& [place, token] : tokens_) token.Cancel();
  }

  // Joins the line at once, as the engine's Start does, then waits for a
  // slot on a thread of its own.
  void Ask(int64_t place) {
    queue_.Join(place);
    tokens_.emplace(place, CancelToken());
    CancelToken token = tokens_.at(place);
    asking_[place] = std::async(std::launch::async, [this, place, token] { return queue_.Acquire(place, token); });
  }
  // Whether `place` has its slot; waits long for a yes, briefly for a no.
  bool Running(int64_t place) {
    if (slots_.count(place)) return true;
    auto& asking = asking_.at(place);
    if (asking.wait_for(30s) != std::future_status::ready) return false;
    Result<Slot> slot = asking.get();
    if (!slot.ok()) return false;
    slots_.emplace(place, std::move(slot.value()));
    return true;
  }
  bool StillWaiting(int64_t place) {
    return asking_.at(place).valid() && asking_.at(place).wait_for(100ms) == std::future_status::timeout;
  }
  void Finish(int64_t place) { slots_.erase(place); }
  void Stop(int64_t place) {
    tokens_.at(place).Cancel();
    EXPECT_FALSE(asking_.at(place).get().ok());
  }

 private:
  DownloadQueue& queue_;
  std::map<int64_t, CancelToken> tokens_;
  std::map<int64_t, std::future<Result<Slot>>> asking_;
  std::map<int64_t, Slot> slots_;
};

TEST(DownloadQueueTest, SlotsGoInTheOrderOfAdditionNotOfAsking) {
  DownloadQueue queue(1);
  Tasks tasks(queue);
  tasks.Ask(1);
  ASSERT_TRUE(tasks.Running(1));
  tasks.Ask(4);
  ASSERT_TRUE(tasks.StillWaiting(4));
  tasks.Ask(3);
  tasks.Ask(2);
  ASSERT_TRUE(tasks.StillWaiting(2));
  tasks.Finish(1);
  EXPECT_TRUE(tasks.Running(2));
  EXPECT_TRUE(tasks.StillWaiting(3));
  EXPECT_TRUE(tasks.StillWaiting(4));
  tasks.Finish(2);
  EXPECT_TRUE(tasks.Running(3));
  EXPECT_TRUE(tasks.StillWaiting(4));
  tasks.Finish(3);
  EXPECT_TRUE(tasks.Running(4));
}

TEST(DownloadQueueTest, APlaceIsKeptForATaskThatIsNotReadyYet) {
  DownloadQueue queue(2);
  Tasks tasks(queue);
  queue.Join(1);  // its probe runs
  tasks.Ask(2);
  ASSERT_TRUE(tasks.Running(2));
  tasks.Ask(3);
  EXPECT_TRUE(tasks.StillWaiting(3)) << "the free slot is task 1's";
  tasks.Ask(1);
  EXPECT_TRUE(tasks.Running(1));
  tasks.Finish(2);
  EXPECT_TRUE(tasks.Running(3));

  // A task that leaves the line (its probe failed) makes way.
  queue.Join(4);
  tasks.Ask(5);
  tasks.Finish(1);
  EXPECT_TRUE(tasks.StillWaiting(5));
  queue.Leave(4);
  EXPECT_TRUE(tasks.Running(5));
}

TEST(DownloadQueueTest, AStoppedWaitKeepsItsPlaceUntilItLeaves) {
  DownloadQueue queue(1);
  Tasks tasks(queue);
  tasks.Ask(1);
  ASSERT_TRUE(tasks.Running(1));
  tasks.Ask(2);
  tasks.Ask(3);
  ASSERT_TRUE(tasks.StillWaiting(2));
  tasks.Stop(2);
  tasks.Finish(1);
  EXPECT_TRUE(tasks.StillWaiting(3));
  queue.Leave(2);
  EXPECT_TRUE(tasks.Running(3));
}

TEST(DownloadQueueTest, ARaiseStartsWaitingTasksAndALowerCountStopsNone) {
  DownloadQueue queue(2);
  Tasks tasks(queue);
  for (int64_t place : {1, 2, 3, 4}) tasks.Ask(place);
  ASSERT_TRUE(tasks.Running(1));
  ASSERT_TRUE(tasks.Running(2));
  ASSERT_TRUE(tasks.StillWaiting(3));
  queue.SetSlots(3);
  EXPECT_EQ(queue.Slots(), 3);
  EXPECT_TRUE(tasks.Running(3));
  EXPECT_TRUE(tasks.StillWaiting(4));

  queue.SetSlots(1);  // three keep running
  tasks.Finish(1);
  EXPECT_TRUE(tasks.StillWaiting(4));
  tasks.Finish(2);
  EXPECT_TRUE(tasks.StillWaiting(4));
  tasks.Finish(3);
  EXPECT_TRUE(tasks.Running(4));

  queue.SetSlots(0);
  EXPECT_EQ(queue.Slots(), 1) << "at least one download runs";
}

// One change may let several waiting tasks go: each of them is woken.
TEST(DownloadQueueTest, ARaiseOfSeveralSlotsStartsAsManyWaitingTasks) {
  DownloadQueue queue(1);
  Tasks tasks(queue);
  for (int64_t place : {1, 2, 3, 4}) tasks.Ask(place);
  ASSERT_TRUE(tasks.Running(1));
  ASSERT_TRUE(tasks.StillWaiting(2));
  queue.SetSlots(4);
  EXPECT_TRUE(tasks.Running(2));
  EXPECT_TRUE(tasks.Running(3));
  EXPECT_TRUE(tasks.Running(4));
}

// A task waits in line without a thread: WhenReady tells it once when to
// come for its slot, or that it left the line or was stopped.
TEST(DownloadQueueTest, WhenReadyTellsOnceWhenATaskMayTakeASlotLeftOrWasStopped) {
  DownloadQueue queue(1);
  Tasks tasks(queue);
  tasks.Ask(1);
  ASSERT_TRUE(tasks.Running(1));
  std::map<int64_t, std::atomic<int>> told;
  std::map<int64_t, CancelToken> tokens;
  for (int64_t place : {2, 3, 4}) {
    queue.Join(place);
    queue.WhenReady(place, tokens[place], [&told, place] { ++told[place]; });
  }
  auto count = [&](int64_t place) { return told[place].load(); };
  EXPECT_EQ(count(2) + count(3) + count(4), 0) << "no slot is free";

  tasks.Finish(1);
  EXPECT_EQ(count(2), 1) << "the first in line may take the freed slot";
  EXPECT_EQ(count(3), 0);
  queue.Leave(3);
  EXPECT_EQ(count(3), 1) << "a task that left the line goes on to its stop";
  tokens[4].Cancel();
  EXPECT_EQ(count(4), 1) << "a stopped task goes on to its stop";
  queue.Leave(2);
  queue.Leave(4);
  EXPECT_EQ(count(2) + count(3) + count(4), 3) << "each is told once";

  // Entitled already: told at once.
  queue.Join(5);
  queue.WhenReady(5, tokens[5], [&told] { ++told[5]; });
  EXPECT_EQ(count(5), 1);
}

}  // namespace
}  // namespace kelto
