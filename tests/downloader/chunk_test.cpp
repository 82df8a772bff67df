/*
 * Checks how a download is divided into byte ranges, how saved ranges are restored and how a plan
 * is tested against the file size. Range ends are inclusive, and an end of -1 marks a range whose
 * length is unknown. Plans hold shared pointers to chunks with a live byte counter, so the helpers
 * convert between plans and plain pairs to keep the expected values readable.
 */
#include "downloader/chunk.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace kelto {
namespace {

using Range = std::pair<int64_t, int64_t>;

// Also checks that the index stored in a chunk matches its position, so the tests that compare
// ranges cover the numbering too.
std::vector<Range> rangesOf(const ChunkPlan& plan) {
  std::vector<Range> out;
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i]->index, static_cast<int>(i));
    out.emplace_back(plan[i]->start, plan[i]->end);
  }
  return out;
}

// Builds chunks directly, without the checks in chunksFromProgress, so that reversed, overlapping
// or open ranges can reach chunksValid.
ChunkPlan planOf(const std::vector<Range>& ranges) {
  ChunkPlan plan;
  for (const Range& r : ranges) plan.push_back(std::make_shared<chunk>(static_cast<int>(plan.size()), r.first, r.second));
  return plan;
}

TEST(ChunkTest, LengthAndCompletion) {
  chunk closed(0, 0, 4999);
  EXPECT_EQ(closed.length(), 5000);
  EXPECT_FALSE(closed.isComplete());
  closed.downloaded = 4999;
  EXPECT_FALSE(closed.isComplete());
  closed.downloaded = 5000;
  EXPECT_TRUE(closed.isComplete());

  // The fourth argument is the byte count already held. Even a billion bytes do not complete an
  // open range, because there is no end to compare with.
  chunk open(0, 0, -1, 1'000'000'000);
  EXPECT_EQ(open.length(), -1);
  EXPECT_FALSE(open.isComplete());
}

TEST(ChunkTest, ThreadsForSizeLimitsRangesBySizeAndSupport) {
  // The count is the number of whole 2 MiB pieces, capped by the request and kept between 1 and
  // 64. For example, 10 MiB with 8 requested gives 5, and 3 MiB gives 1. An unknown size or a
  // server without ranges gives 1.
  const struct {
    int64_t size;
    int requested;
    bool range;
    int want;
  } cases[] = {
      {3 * 1048576, 8, true, 1},          {100 * 1048576, 8, true, 8},  {10 * 1048576, 8, true, 5},
      {100 * 1048576, 8, false, 1},       {-1, 8, true, 1},             {0, 16, true, 1},
      {1LL << 40, 100, true, 64},         {1LL << 40, 0, true, 1},      {1LL << 40, -5, true, 1},
      {minChunkSize - 1, 16, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threadsForSize(c.size, c.requested, c.range), c.want) << c.size << " " << c.requested;
  }
}

TEST(ChunkTest, BuildChunksSplitsEvenlyWithTheRemainderInTheLastRange) {
  EXPECT_EQ(rangesOf(buildChunks(10485760, 16, true)),
            (std::vector<Range>{{0, 2097151}, {2097152, 4194303}, {4194304, 6291455}, {6291456, 8388607},
                                {8388608, 10485759}}));
  EXPECT_EQ(rangesOf(buildChunks(5000000, 8, true)), (std::vector<Range>{{0, 2499999}, {2500000, 4999999}}));
  EXPECT_EQ(rangesOf(buildChunks(1048576, 16, true)), (std::vector<Range>{{0, 1048575}}));
  // 4194305 bytes in two ranges give 2097152 each with one byte over, so the last range holds
  // 2097153.
  EXPECT_EQ(rangesOf(buildChunks(4194305, 2, true)), (std::vector<Range>{{0, 2097151}, {2097152, 4194304}}));

  ChunkPlan gib = buildChunks(1073741824, 16, true);
  ASSERT_EQ(gib.size(), 16u);
  for (const auto& c : gib) {
    EXPECT_EQ(c->length(), 67108864);
    EXPECT_EQ(c->downloaded.load(), 0);
  }
  EXPECT_TRUE(chunksValid(gib, 1073741824));
}

TEST(ChunkTest, BuildChunksMakesOneRangeWithoutSupportOrSize) {
  EXPECT_EQ(rangesOf(buildChunks(0, 16, true)), (std::vector<Range>{{0, -1}}));
  EXPECT_EQ(rangesOf(buildChunks(-1, 16, true)), (std::vector<Range>{{0, -1}}));
  // The size is known here, so the single range gets a real end even though the server cannot
  // serve parts.
  EXPECT_EQ(rangesOf(buildChunks(100 * 1048576, 16, false)), (std::vector<Range>{{0, 100 * 1048576 - 1}}));
}

TEST(ChunkTest, ChunksFromProgressClampsCounters) {
  // Saved counters are forced into 0 to the range's length: 9000 in a range of 5000 bytes becomes
  // 5000, and -3 becomes 0.
  ChunkPlan plan = chunksFromProgress({{0, 4999, 9000}, {5000, 9999, -3}, {10000, 14999, 1234}});
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(rangesOf(plan), (std::vector<Range>{{0, 4999}, {5000, 9999}, {10000, 14999}}));
  EXPECT_EQ(plan[0]->downloaded.load(), 5000);
  EXPECT_TRUE(plan[0]->isComplete());
  EXPECT_EQ(plan[1]->downloaded.load(), 0);
  EXPECT_EQ(plan[2]->downloaded.load(), 1234);

  // An open range has no length to cap the counter, so the saved count is kept as it is.
  ChunkPlan open = chunksFromProgress({{0, -1, 123456789}});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->downloaded.load(), 123456789);
}

TEST(ChunkTest, ChunksFromProgressRefusesMalformedRanges) {
  EXPECT_TRUE(chunksFromProgress({}).empty());
  // One reversed range discards the whole plan, including the good range before it.
  EXPECT_TRUE(chunksFromProgress({{0, 99, 0}, {100, 50, 0}}).empty());
  EXPECT_TRUE(chunksFromProgress({{-1, 99, 0}}).empty());
  EXPECT_TRUE(chunksFromProgress({{-1, -1, 0}}).empty());
  // A one-byte range is well formed.
  EXPECT_EQ(chunksFromProgress({{7, 7, 5}}).at(0)->downloaded.load(), 1);
}

TEST(ChunkTest, HugeSavedRangeDoesNotOverflow) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  // The range 0 to max spans max + 1 bytes, one more than int64_t can hold, so the length must be
  // limited instead of wrapping to a negative number.
  ChunkPlan plan = chunksFromProgress({{0, max, max}});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_GT(plan[0]->length(), 0);
  EXPECT_FALSE(chunksValid(plan, max));
}

TEST(ChunkTest, ChunksValidRequiresContiguousCoverOfTheSize) {
  // With a known size the ranges must run from 0 to size - 1 in order, each starting right after
  // the last. With a size of 0 or -1 the one accepted plan is a single open range from 0.
  const struct {
    std::vector<Range> plan;
    int64_t size;
    bool want;
  } cases[] = {
      {{{0, 999}, {1000, 1999}}, 2000, true},
      {{{0, 999}, {1000, 1999}}, 3000, false},
      {{{0, 999}, {1001, 1999}}, 2000, false},   // gap
      {{{0, 999}, {999, 1999}}, 2000, false},    // overlap
      {{{1000, 1999}, {0, 999}}, 2000, false},   // out of order
      {{{1, 1999}}, 2000, false},                // does not start at 0
      {{{0, 999}, {1000, -1}}, 2000, false},     // open end with a known size
      {{}, 2000, false},
      {{{0, -1}}, 0, true},
      {{{0, -1}}, -1, true},
      {{{0, -1}}, 2000, false},
      {{{0, 999}}, 0, false},
      {{{5, -1}}, -1, false},
      {{{0, -1}, {0, -1}}, -1, false},
      {{}, -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunksValid(planOf(c.plan), c.size), c.want) << ::testing::PrintToString(c.plan) << " size " << c.size;
  }
}

}  // namespace
}  // namespace kelto
