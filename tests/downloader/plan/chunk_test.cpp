/*
 * Checks how a file's bytes are divided into ranges that connections fill, split, save and
 * restore. A range has an inclusive end, with -1 for an open one, and a counter of bytes
 * downloaded from its start. The tests build plans from plain bounds, write counters directly into
 * the shared records, then read bounds and sums back. Claiming comes before writing: a split may
 * take away what is unclaimed, so a connection may write only what its claim returned.
 */
#include "downloader/plan/chunk.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace kelto {
namespace {

using Range = std::pair<int64_t, int64_t>;

std::vector<Range> rangesOf(const ChunkPlan& plan) {
  std::vector<Range> out;
  for (const auto& c : plan) out.emplace_back(c->start, c->end.load());
  return out;
}

ChunkPlan planOf(const std::vector<Range>& ranges) {
  ChunkPlan plan;
  for (const Range& r : ranges) plan.push_back(std::make_shared<chunk>(r.first, r.second));
  return plan;
}

TEST(ChunkTest, LengthAndCompletion) {
  chunk closed(0, 4999);
  EXPECT_EQ(closed.length(), 5000);
  EXPECT_FALSE(closed.isComplete());
  closed.downloaded = 4999;
  EXPECT_FALSE(closed.isComplete());
  closed.downloaded = 5000;
  EXPECT_TRUE(closed.isComplete());

  chunk open(0, -1, 1'000'000'000);
  EXPECT_EQ(open.length(), -1);
  EXPECT_FALSE(open.isComplete());
}

TEST(ChunkTest, SplitsNeverMoveAnEndBelowWhatItsConnectionClaimed) {
  auto range = std::make_shared<chunk>(0, 9999);
  RangePlan plan({range});
  // The connection claims 4000 bytes and is still writing them.
  EXPECT_EQ(range->claim(0, 4000), 4000);
  // Byte 2000 lies inside the claimed bytes 0 to 3999, so the cut moves up to 4000, the first
  // unclaimed byte.
  std::shared_ptr<chunk> upper = plan.SplitAt(range, 2000);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(rangesOf(plan.Ranges()), (std::vector<Range>{{0, 3999}, {4000, 9999}}));
  // Its next bytes lie past the new end: none of them may be written.
  range->downloaded = 4000;
  EXPECT_EQ(range->claim(4000, 1000), 0);
  EXPECT_TRUE(range->isComplete());
  // A claim that straddles an end is cut at it.
  EXPECT_EQ(upper->claim(4000, 1000), 1000);
  upper->downloaded = 1000;
  // The upper range has claimed 4000 to 4999, so it can be cut at 5500. It then ends at 5499,
  // which leaves 5500 - 5000 = 500 of the next 1000 bytes.
  ASSERT_NE(plan.SplitAt(upper, 5500), nullptr);
  EXPECT_EQ(upper->claim(5000, 1000), 500);
  // Nothing left above the split point, or an open-ended range: no split.
  EXPECT_EQ(plan.SplitAt(upper, 9000), nullptr);
  auto open = std::make_shared<chunk>(0, -1);
  RangePlan unknown({open});
  EXPECT_EQ(unknown.SplitAt(open, 100), nullptr);
}

TEST(ChunkTest, AnUntouchedRangeIsHandedOverWholeAndItsOldRecordTakesNoBytes) {
  // At byte 0 too: an old record whose end became start - 1 would read as
  // open-ended there and take every byte its answer brings.
  for (int64_t start : {int64_t{1000}, int64_t{0}}) {
    SCOPED_TRACE(start);
    ChunkPlan ranges;
    // For a start of 1000 a finished range covers bytes 0 to 999, so the plan spans all 5000
    // bytes. For 0 there is none: its end would be -1, an open range.
    if (start > 0) ranges.push_back(std::make_shared<chunk>(0, start - 1, start));
    auto stuck = std::make_shared<chunk>(start, 4999);
    ranges.push_back(stuck);
    RangePlan plan(ranges);
    // Nothing is claimed and the cut is the range's own start, so a new record with the same
    // bounds takes the old one's place.
    std::shared_ptr<chunk> whole = plan.SplitAt(stuck, start);
    ASSERT_NE(whole, nullptr);
    EXPECT_NE(whole, stuck);
    EXPECT_NE(whole->serial, stuck->serial);
    EXPECT_EQ(plan.Ranges().back(), whole);
    EXPECT_EQ(rangesOf(plan.Ranges()).back(), (Range{start, 4999}));
    EXPECT_TRUE(chunksValid(plan.Ranges(), 5000));
    // The old connection, should its bytes arrive after all, writes none.
    EXPECT_GE(stuck->end.load(), start) << "the old record's end must stay closed";
    // Byte start still lies within the old record's bounds, so comparing with the end is not
    // enough to refuse it.
    EXPECT_EQ(stuck->claim(start, 500), 0);
    // Trimming never opens a closed range either.
    auto one = std::make_shared<chunk>(0, 99);
    EXPECT_EQ(one->trimEnd(-1), 0);
  }
}

TEST(ChunkTest, PlanSumsCompletesAndSavesMergedRanges) {
  RangePlan plan(planOf({{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3999}}));
  ChunkPlan r = plan.Ranges();
  EXPECT_EQ(plan.CompletedPrefix(), 0);
  r[1]->downloaded = 1000;  // a later range alone counts for nothing
  EXPECT_EQ(plan.CompletedPrefix(), 0);
  r[0]->downloaded = 1000;
  r[2]->downloaded = 5;
  // Two finished ranges and the 5 bytes at the front of the third: 1000 + 1000 + 5. The prefix
  // ends at the first unfinished range.
  EXPECT_EQ(plan.CompletedPrefix(), 2005);
  EXPECT_EQ(plan.Downloaded(), 2005);
  EXPECT_FALSE(plan.Complete());
  // Saved as one range: what is finished runs on into the next range's
  // bytes, and an untouched range continues whatever came before it.
  std::vector<ChunkProgress> saved = plan.Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Start, 0);
  EXPECT_EQ(saved[0].End, 3999);
  EXPECT_EQ(saved[0].Downloaded, 2005);
  EXPECT_TRUE(chunksValid(chunksFromProgress(saved), 4000));

  r[2]->downloaded = 1000;
  r[3]->downloaded = 1000;
  EXPECT_TRUE(plan.Complete());
  EXPECT_EQ(plan.CompletedPrefix(), 4000);
  EXPECT_EQ(plan.Saved().size(), 1u);
}

TEST(ChunkTest, SavedPlanMergesNeighboursOnlyWhereNoByteIsLost) {
  // A saved range has one counter, which stands for bytes without a gap from its start, so
  // neighbours merge when the left one is finished or the right one is empty. In the second case
  // 1000 + 300 gives 0 to 1999 with 1300. Bytes 1300 to 1999 are missing, so the finished third
  // range starts a new entry, which the empty fourth extends.
  struct Case {
    std::vector<int64_t> downloaded;  // of ranges of 1000 bytes each
    std::vector<std::pair<Range, int64_t>> saved;
  };
  const Case cases[] = {
      // A gap inside a merged range would be lost: partial ranges stay apart.
      {{500, 300, 0}, {{{0, 999}, 500}, {{1000, 2999}, 300}}},
      {{1000, 300, 1000, 0}, {{{0, 1999}, 1300}, {{2000, 3999}, 1000}}},
      {{0, 0, 0}, {{{0, 2999}, 0}}},
      {{200, 1000, 1000}, {{{0, 999}, 200}, {{1000, 2999}, 2000}}},
  };
  for (const Case& c : cases) {
    std::vector<Range> bounds;
    for (size_t i = 0; i < c.downloaded.size(); ++i) {
      bounds.emplace_back(static_cast<int64_t>(i) * 1000, static_cast<int64_t>(i) * 1000 + 999);
    }
    RangePlan plan(planOf(bounds));
    for (size_t i = 0; i < c.downloaded.size(); ++i) plan.Ranges()[i]->downloaded = c.downloaded[i];
    std::vector<std::pair<Range, int64_t>> got;
    for (const ChunkProgress& p : plan.Saved()) got.push_back({{p.Start, p.End}, p.Downloaded});
    EXPECT_EQ(got, c.saved) << ::testing::PrintToString(c.downloaded);
  }
}

TEST(ChunkTest, ClaimsBeyondTheFilesLengthCountAsNotDownloaded) {
  RangePlan plan(planOf({{0, 999}, {1000, 1999}, {2000, 2999}}));
  for (const auto& r : plan.Ranges()) r->downloaded = 800;
  // The second range counts bytes 1000 to 1799, of which 1000 to 1499 lie within the file, hence
  // 500. The third starts at 2000, past the length, and drops to 0.
  plan.LimitToFileLength(1500);
  ChunkPlan r = plan.Ranges();
  EXPECT_EQ(r[0]->downloaded.load(), 800);
  EXPECT_EQ(r[1]->downloaded.load(), 500);
  EXPECT_EQ(r[2]->downloaded.load(), 0);
  plan.ResetCounters();
  EXPECT_EQ(plan.Downloaded(), 0);
}

TEST(ChunkTest, ThreadsForSizeLimitsRangesBySizeAndSupport) {
  // With 8 threads requested, 10 MiB gives 5, or 2 MiB each, while 100 MiB has room for all 8. The
  // result stays between 1 and 64, and an unknown or zero size or missing range support gives 1.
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

TEST(ChunkTest, FreshPlanIsOneRangeOverTheFile) {
  EXPECT_EQ(rangesOf(buildChunks(10485760)), (std::vector<Range>{{0, 10485759}}));
  // An empty file has no last byte to name, so it gets the same open range as an unknown size.
  EXPECT_EQ(rangesOf(buildChunks(0)), (std::vector<Range>{{0, -1}}));
  EXPECT_EQ(rangesOf(buildChunks(-1)), (std::vector<Range>{{0, -1}}));
  EXPECT_TRUE(chunksValid(buildChunks(1073741824), 1073741824));
}

TEST(ChunkTest, ChunksFromProgressClampsCounters) {
  ChunkPlan plan = chunksFromProgress({{0, 4999, 9000}, {5000, 9999, -3}, {10000, 14999, 1234}});
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(rangesOf(plan), (std::vector<Range>{{0, 4999}, {5000, 9999}, {10000, 14999}}));
  EXPECT_EQ(plan[0]->downloaded.load(), 5000);
  EXPECT_TRUE(plan[0]->isComplete());
  EXPECT_EQ(plan[1]->downloaded.load(), 0);
  EXPECT_EQ(plan[2]->downloaded.load(), 1234);

  // An open range has no length to cut the counter to, so it is kept as saved.
  ChunkPlan open = chunksFromProgress({{0, -1, 123456789}});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->downloaded.load(), 123456789);
}

TEST(ChunkTest, ChunksFromProgressRefusesMalformedRanges) {
  EXPECT_TRUE(chunksFromProgress({}).empty());
  // One bad range refuses the whole list: the first here is well formed, yet nothing is returned.
  EXPECT_TRUE(chunksFromProgress({{0, 99, 0}, {100, 50, 0}}).empty());
  EXPECT_TRUE(chunksFromProgress({{-1, 99, 0}}).empty());
  EXPECT_TRUE(chunksFromProgress({{-1, -1, 0}}).empty());
  // A one-byte range is well formed.
  EXPECT_EQ(chunksFromProgress({{7, 7, 5}}).at(0)->downloaded.load(), 1);
}

TEST(ChunkTest, HugeSavedRangeDoesNotOverflow) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  // The true length is max + 1, which int64_t cannot hold, so the test asks only for a positive
  // one. For a size of max the last byte would have to be max - 1, so the plan is invalid.
  ChunkPlan plan = chunksFromProgress({{0, max, max}});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_GT(plan[0]->length(), 0);
  EXPECT_FALSE(chunksValid(plan, max));
}

TEST(ChunkTest, ChunksValidRequiresContiguousCoverOfTheSize) {
  // A positive size needs closed ranges, each starting one past the end before it, from 0 to size
  // - 1. A size of 0 or below needs exactly one open range from 0.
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
