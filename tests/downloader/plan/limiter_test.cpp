/*
 * Checks two blocking limits with real threads and the steady clock: one spends units per second
 * from a bucket that starts full, the other hands out a fixed number of permits. A cancel token
 * ends a wait in either, and a deadline fails with a message of its own. A permit goes back when
 * it is released or when its holder is destroyed, and the count of permits in use may drop just
 * once for it.
 */
#include "downloader/plan/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace kelto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Clock::duration timeOf(const std::function<void()>& fn) {
  Clock::time_point start = Clock::now();
  fn();
  return Clock::now() - start;
}

TEST(RateLimiterTest, NoLimiterForZeroOrNegativeLimit) {
  EXPECT_EQ(NewRateLimiter(0), nullptr);
  EXPECT_EQ(NewRateLimiter(-5), nullptr);
  EXPECT_NE(NewRateLimiter(1), nullptr);
}

TEST(RateLimiterTest, AbsentLimiterAndEmptyRequestsNeverWait) {
  CancelToken ended;
  ended.Cancel();
  // Even an ended token does not matter when nothing has to be waited for.
  EXPECT_TRUE(Wait(nullptr, ended, 1LL << 40).ok());
  auto limiter = NewRateLimiter(1);
  // These take nothing from the bucket, whose only unit the last request below still needs.
  EXPECT_TRUE(Wait(limiter.get(), ended, 0).ok());
  EXPECT_TRUE(Wait(limiter.get(), ended, -100).ok());
  EXPECT_TRUE(limiter->Wait(ended, 1).ok());  // the full bucket holds one unit
}

TEST(RateLimiterTest, FullBucketGrantsAtOnceThenWaitsForTheRefill) {
  auto limiter = NewRateLimiter(1000);
  CancelToken token;
  Clock::duration first = timeOf([&] { EXPECT_TRUE(limiter->Wait(token, 1000).ok()); });
  EXPECT_LT(first, 100ms);
  // The first request emptied the bucket, so 500 units at 1000 per second take about 500 ms. The
  // lower bound is looser because refilling goes on between the two calls.
  Clock::duration second = timeOf([&] { EXPECT_TRUE(limiter->Wait(token, 500).ok()); });
  EXPECT_GE(second, 400ms);
  EXPECT_LT(second, 10s);
}

TEST(RateLimiterTest, RequestAboveTheBucketIsServedInParts) {
  auto limiter = NewRateLimiter(1000);
  CancelToken token;
  // 1000 units at once, the other 200 after about 200 ms.
  Clock::duration took = timeOf([&] { EXPECT_TRUE(limiter->Wait(token, 1200).ok()); });
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 10s);
}

TEST(RateLimiterTest, CancelEndsTheSleepWithTheTokensError) {
  auto limiter = NewRateLimiter(1);
  CancelToken token;
  // The thread cancels a copy of the token, and the wait on the original must end: copies share
  // one state.
  std::thread canceler([token] {
    std::this_thread::sleep_for(50ms);
    token.Cancel();
  });
  Result<void> result;
  // At one unit per second this would take an hour.
  Clock::duration took = timeOf([&] { result = limiter->Wait(token, 3600); });
  // Joined before the assertion, which returns from the test on failure; destroying a thread that
  // is still joinable would end the program.
  canceler.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "操作已取消");
  EXPECT_LT(took, 30s);
}

TEST(RateLimiterTest, DeadlineEndsTheSleep) {
  auto limiter = NewRateLimiter(10);
  // Empties the bucket, so the next 10 units need about a second, far beyond the 30 ms deadline.
  ASSERT_TRUE(limiter->Wait(CancelToken(), 10).ok());
  Result<void> result = limiter->Wait(CancelToken::WithTimeout(30ms), 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "操作超时");
}

TEST(ConnLimiterTest, PermitsAreCountedAndGivenBackOnce) {
  auto limiter = NewConnLimiter(2);
  EXPECT_EQ(limiter->Max(), 2);
  CancelToken token;
  Result<ConnPermit> a = limiter->Acquire(token);
  Result<ConnPermit> b = limiter->Acquire(token);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(limiter->InUse(), 2);

  // Several threads racing to release the same permit free it once.
  std::vector<std::thread> releasers;
  for (int i = 0; i < 4; ++i) releasers.emplace_back([&a] { a->Release(); });
  for (auto& t : releasers) t.join();
  a->Release();
  EXPECT_EQ(limiter->InUse(), 1);

  {
    ConnPermit moved = std::move(b.value());
    b->Release();  // the moved-from permit holds nothing
    EXPECT_EQ(limiter->InUse(), 1);
  }
  EXPECT_EQ(limiter->InUse(), 0);  // given back when the holder went away
}

TEST(ConnLimiterTest, AcquireBlocksUntilAPermitIsReleased) {
  auto limiter = NewConnLimiter(64);
  CancelToken token;
  std::vector<ConnPermit> held;
  for (int i = 0; i < 64; ++i) {
    Result<ConnPermit> p = limiter->Acquire(token);
    ASSERT_TRUE(p.ok());
    // Moved out, because a permit left in p would go back at the end of each pass.
    held.push_back(std::move(p.value()));
  }
  auto waiter = std::async(std::launch::async, [&] { return limiter->Acquire(token).ok(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  held[10].Release();
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // The waiter's permit went back when its Result was destroyed.
  EXPECT_EQ(limiter->InUse(), 63);
}

TEST(ConnLimiterTest, CancelEndsTheWaitWithoutAPermit) {
  auto limiter = NewConnLimiter(1);
  Result<ConnPermit> held = limiter->Acquire(CancelToken());
  ASSERT_TRUE(held.ok());
  CancelToken token;
  auto waiter = std::async(std::launch::async, [&] {
    Result<ConnPermit> p = limiter->Acquire(token);
    return p.ok() ? std::string("acquired") : p.error().message();
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  token.Cancel();
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "操作已取消");
  // The cancelled wait leaves the count at the one permit still held, which also makes the next
  // attempt run into its deadline.
  EXPECT_EQ(limiter->InUse(), 1);

  Result<ConnPermit> late = limiter->Acquire(CancelToken::WithTimeout(20ms));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "操作超时");
}

TEST(ConnLimiterTest, NeverMorePermitsHeldThanMax) {
  auto limiter = NewConnLimiter(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      CancelToken token;
      for (int i = 0; i < 200; ++i) {
        Result<ConnPermit> p = limiter->Acquire(token);
        ASSERT_TRUE(p.ok());
        int now = ++inside;
        int seen = most.load();
        // Keeps the highest count without a lock. A failed exchange loads the current value into
        // seen, and the loop ends once another thread has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Counted down while p still holds its permit. The other way round, a new holder could
        // enter first and push the count past 3 with only 3 permits out.
        --inside;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(limiter->InUse(), 0);
}

TEST(ConnLimiterTest, PermitOutlivesItsLimiter) {
  auto limiter = NewConnLimiter(1);
  Result<ConnPermit> p = limiter->Acquire(CancelToken());
  ASSERT_TRUE(p.ok());
  // Drops the test's handle while the permit is still held, so Release needs state that stays
  // alive without that handle.
  limiter.reset();
  p->Release();  // must not touch freed memory
}

}  // namespace
}  // namespace kelto
