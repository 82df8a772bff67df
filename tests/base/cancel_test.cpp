/*
 * Exercises a copyable cancellation token and a bounded queue whose blocking pop takes such a
 * token. Copies of a token share one state, so the tests end it from one thread and observe that
 * through sleeps, waits and callbacks in another. Helper threads sleep a few milliseconds first,
 * so that the waiting side is normally blocked by then, and each is joined before the locals it
 * captured by reference go away.
 */
#include "base/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/bounded_queue.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;

TEST(CancelTokenTest, CancelEndsTheTokenForEveryCopy) {
  CancelToken token;
  CancelToken copy = token;
  EXPECT_FALSE(copy.Done());
  token.Cancel();
  EXPECT_TRUE(copy.Done());
  EXPECT_EQ(copy.Err().message(), "操作已取消");
  token.Cancel();  // harmless
}

TEST(CancelTokenTest, DeadlineEndsTheTokenWithItsOwnError) {
  CancelToken token = CancelToken::WithTimeout(20ms);
  EXPECT_FALSE(token.SleepFor(10s));  // ends at the deadline, not after 10 s
  EXPECT_TRUE(token.Done());
  EXPECT_EQ(token.Err().message(), "操作超时");
}

TEST(CancelTokenTest, SleepForEndsEarlyWhenCancelledFromAnotherThread) {
  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.Cancel();
  });
  EXPECT_FALSE(token.SleepFor(30s));
  canceller.join();
  // True means the full time passed. This token is fresh, so nothing can cut the sleep short.
  EXPECT_TRUE(CancelToken().SleepFor(1ms));
}

TEST(CancelTokenTest, CallbacksRunOnceOnCancelAndNotAfterUnregistering) {
  CancelToken token;
  int fired = 0, unregistered = 0;
  CancelToken::Callback a = token.OnCancel([&] { ++fired; });
  {
    // The registration lives as long as the returned Callback: b is destroyed at the end of this
    // block, before Cancel, so its function must not run.
    CancelToken::Callback b = token.OnCancel([&] { ++unregistered; });
  }
  token.Cancel();
  token.Cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(unregistered, 0);

  int late = 0;
  CancelToken::Callback c = token.OnCancel([&] { ++late; });  // already cancelled: runs at once
  EXPECT_EQ(late, 1);
}

TEST(CancelTokenTest, WaitUntilReturnsOnConditionOrCancellation) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  CancelToken token;

  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    std::lock_guard<std::mutex> lock(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The lock is already held on entry, and the condition reads ready under the same mutex the
    // setter writes it under.
    EXPECT_TRUE(token.WaitUntil(lock, cv, [&] { return ready; }));
  }
  setter.join();

  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    token.Cancel();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The condition stays false and nobody notifies cv here, so the cancellation itself has to
    // wake the waiter.
    EXPECT_FALSE(token.WaitUntil(lock, cv, [] { return false; }));
    // The mutex is held again even after a cancelled wait, so a caller may go on using the state
    // it guards.
    EXPECT_TRUE(lock.owns_lock());
  }
  canceller.join();
}

TEST(CancelTokenTest, ManyWaitersAndCancellersDoNotDeadlock) {
  for (int round = 0; round < 50; ++round) {
    CancelToken token;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::thread> waiters;
    std::atomic<int> woke{0};
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mu);
        if (!token.WaitUntil(lock, cv, [] { return false; })) ++woke;
      });
    }
    // Nothing orders this call against the waiters, so it can land before, during or after one
    // goes to sleep. A wake-up lost in any round would hang the joins below.
    token.Cancel();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke, 4);
  }
}

TEST(BoundedQueueTest, DropsWhenFullAndNeverBlocksTheWriter) {
  BoundedQueue<int> queue(2);
  EXPECT_TRUE(queue.TryPush(1));
  EXPECT_TRUE(queue.TryPush(2));
  EXPECT_FALSE(queue.TryPush(3));
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.TryPop(), 1);
  EXPECT_EQ(queue.TryPop(), 2);
  EXPECT_EQ(queue.TryPop(), std::nullopt);
}

TEST(BoundedQueueTest, PopWaitsForAWriterOrCancellation) {
  BoundedQueue<std::string> queue(4);
  CancelToken token;
  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    queue.TryPush("snapshot");
  });
  EXPECT_EQ(queue.Pop(token), "snapshot");
  writer.join();

  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    token.Cancel();
  });
  // The queue is empty again after the first Pop, so only the cancellation can end this one.
  EXPECT_EQ(queue.Pop(token), std::nullopt);
  canceller.join();
  EXPECT_EQ(queue.PopFor(1ms), std::nullopt);
}

}  // namespace
}  // namespace kelto
