#include "downloader/plan/speed_limiter.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace kelto {
namespace {

using namespace std::chrono_literals;

constexpr int64_t MiB = 1024 * 1024;

// One byte a second for sixteen downloads: a connection of one of them waits
// about sixteen seconds for its first byte, far longer than any test step.
struct CrawlingLimit {
  SpeedLimiter limiter{1};
  std::vector<std::unique_ptr<SpeedLimiter::Share>> shares;
  CrawlingLimit() {
    for (int i = 0; i < 16; ++i) shares.push_back(std::make_unique<SpeedLimiter::Share>(limiter));
  }
  SpeedLimiter::Share& share() { return *shares.front(); }
};

TEST(SpeedLimiterTest, WithoutALimitEveryTakeIsWholeAtOnce) {
  SpeedLimiter limiter(0);
  SpeedLimiter::Share share(limiter);
  CancelToken ended;
  ended.Cancel();
  Result<int64_t> taken = share.Take(ended, 5 * MiB);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, 5 * MiB);
  share.GiveBack(MiB);  // harmless
  EXPECT_EQ(share.Take(CancelToken(), 0).value(), 0);
}

TEST(SpeedLimiterTest, AnEndedTokenEndsAWaitWithItsError) {
  CrawlingLimit limit;
  CancelToken token;
  auto taking = std::async(std::launch::async, [&] { return limit.share().Take(token, MiB); });
  EXPECT_EQ(taking.wait_for(50ms), std::future_status::timeout);
  token.Cancel();
  ASSERT_EQ(taking.wait_for(30s), std::future_status::ready);
  Result<int64_t> taken = taking.get();
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message(), "操作已取消");

  Result<int64_t> late = limit.share().Take(CancelToken::WithTimeout(20ms), MiB);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "操作超时");
}

TEST(SpeedLimiterTest, LiftingTheLimitServesWaitingConnectionsWhole) {
  CrawlingLimit limit;
  std::vector<std::future<Result<int64_t>>> taking;
  for (int i = 0; i < 3; ++i) {
    taking.push_back(std::async(std::launch::async, [&] { return limit.share().Take(CancelToken(), MiB); }));
  }
  EXPECT_EQ(taking[0].wait_for(50ms), std::future_status::timeout);
  limit.limiter.SetRate(0);
  EXPECT_EQ(limit.limiter.Rate(), 0);
  for (auto& t : taking) {
    ASSERT_EQ(t.wait_for(30s), std::future_status::ready);
    Result<int64_t> taken = t.get();
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken, MiB);
  }
}

TEST(SpeedLimiterTest, ARaisedLimitWakesAWaitingConnection) {
  CrawlingLimit limit;
  auto taking = std::async(std::launch::async, [&] { return limit.share().Take(CancelToken(), MiB); });
  EXPECT_EQ(taking.wait_for(50ms), std::future_status::timeout);
  // Sixteen downloads' parts of 16 MiB/s: grants of 64 KiB within a
  // sixteenth of a second, where the old rate needed sixteen seconds a byte.
  limit.limiter.SetRate(16 * MiB);
  ASSERT_EQ(taking.wait_for(10s), std::future_status::ready);
  Result<int64_t> taken = taking.get();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, 64 * 1024);
}

}  // namespace
}  // namespace kelto
