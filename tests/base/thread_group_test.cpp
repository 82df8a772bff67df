/*
 * Checks that a thread group waits for its threads completely: their bodies, their captures, their
 * thread-local state and the threads they start in turn. JoinAll waits without limit, while
 * WaitFor gives up after a time and tells whether the bodies were done.
 */
#include "base/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/cancel.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

// Thread-local state whose destruction takes a while and is counted, like a
// library's per-thread state freed as the thread exits.
struct SlowExitMark {
  std::atomic<int>* exited = nullptr;
  ~SlowExitMark() {
    if (exited == nullptr) return;
    // The delay makes the difference visible: a JoinAll that returned as soon as the bodies ended
    // would find fewer than 4 marks counted.
    std::this_thread::sleep_for(20ms);
    exited->fetch_add(1);
  }
};
thread_local SlowExitMark exitMark;

TEST(ThreadGroupTest, JoinAllReturnsAfterThreadLocalStateIsGone) {
  std::atomic<int> exited{0};
  {
    ThreadGroup group;
    for (int i = 0; i < 4; ++i) group.Start([&] { exitMark.exited = &exited; });
    group.JoinAll();
    EXPECT_EQ(exited.load(), 4);
  }
  EXPECT_EQ(exited.load(), 4);
}

TEST(ThreadGroupTest, WaitForSeesRunningBodiesAndTheirReleasedCaptures) {
  ThreadGroup group;
  CancelToken release;
  auto held = std::make_shared<int>(0);
  group.Start([release, held] { release.SleepFor(30s); });
  EXPECT_FALSE(group.WaitFor(20ms));
  release.Cancel();
  EXPECT_TRUE(group.WaitFor(30s));
  // Only the local pointer is left, so the body's captured copy was destroyed before WaitFor
  // reported the thread as done.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ThreadGroupTest, ThreadsStartedByAThreadOfTheGroupAreJoinedToo) {
  ThreadGroup group;
  std::atomic<int> finished{0};
  group.Start([&] {
    std::this_thread::sleep_for(10ms);
    // By now the main thread is probably inside JoinAll, which must therefore also pick up threads
    // added while it waits.
    group.Start([&] {
      std::this_thread::sleep_for(30ms);
      finished.fetch_add(1);
    });
    finished.fetch_add(1);
  });
  group.JoinAll();
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace kelto
