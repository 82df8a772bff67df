/*
 * Checks hashing a file while its ranges are still being written. Progress is read from the plan's
 * byte counters: bytes that form an unbroken run from the start of the file may be hashed, and
 * Take hands over the started hasher so that Finish can do the rest. This works only if a counter
 * rises after its bytes can be read from the file.
 */
#include "downloader/early_hash.h"

#include <gtest/gtest.h>

#include <thread>

#include "downloader/digest.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using testing::TempDir;

// Gives the same bytes on each run. The top eight bits are used because the low bits of such a
// generator repeat after short cycles.
std::string bytes(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 3;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST(EarlyHashTest, CompletedPrefixEndsAtTheFirstRangeThatLacksBytes) {
  ChunkPlan plan = buildChunks(30 * 1024 * 1024, 3, true);  // three ranges of 10 MiB
  const int64_t tenMiB = 10 * 1024 * 1024;
  EXPECT_EQ(EarlyHash::CompletedPrefix(plan), 0);
  plan[1]->downloaded = tenMiB;  // a later range alone counts for nothing
  EXPECT_EQ(EarlyHash::CompletedPrefix(plan), 0);
  plan[0]->downloaded = 1000;
  EXPECT_EQ(EarlyHash::CompletedPrefix(plan), 1000);
  plan[0]->downloaded = tenMiB;
  plan[2]->downloaded = 5;
  // The second range was filled earlier, so completing the first joins them: 10 MiB + 10 MiB + 5
  // bytes.
  EXPECT_EQ(EarlyHash::CompletedPrefix(plan), 2 * tenMiB + 5);
  plan[2]->downloaded = tenMiB;
  EXPECT_EQ(EarlyHash::CompletedPrefix(plan), 3 * tenMiB);
  // A plan with a gap stops at the gap.
  ChunkPlan gap;
  gap.push_back(std::make_shared<chunk>(0, 0, 99, 100));
  gap.push_back(std::make_shared<chunk>(1, 200, 299, 100));
  EXPECT_EQ(EarlyHash::CompletedPrefix(gap), 100);
}

TEST(EarlyHashTest, HashWhileWrittenEqualsTheDigestOfTheFinishedFile) {
  TempDir dir;
  const size_t size = 24 * 1024 * 1024 + 12345;
  std::string body = bytes(size);
  // The file has its full size from the start but holds zeros, so reading past the counters would
  // not fail; it would give a wrong digest.
  std::string path = dir.write("f.bin", std::string(size, '\0'));
  ChunkPlan plan = buildChunks(static_cast<int64_t>(size), 4, true);

  EarlyHash early(path, plan);
  // Ranges filled in pieces, out of order, the first one last; the counter
  // rises only after the bytes are in the file.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  for (int64_t piece = 0; piece < 8; ++piece) {
    for (size_t i = plan.size(); i-- > 0;) {
      const auto& range = plan[i];
      int64_t length = range->end - range->start + 1;
      int64_t from = range->downloaded.load();
      // Multiplying before dividing makes the eighth piece end exactly at the range's length, with
      // no bytes lost to rounding.
      int64_t to = std::min(length, (piece + 1) * length / 8);
      std::fseek(f, static_cast<long>(range->start + from), SEEK_SET);
      std::fwrite(body.data() + range->start + from, 1, static_cast<size_t>(to - from), f);
      // Without the flush, bytes could still sit in the stream's buffer when the counter below
      // announces them to the hashing side.
      std::fflush(f);
      range->downloaded = to;
    }
    // Gives the background work time to pick up the new bytes; the check that something was
    // already hashed depends on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::fclose(f);
  std::unique_ptr<FileHasher> started = early.Take();
  ASSERT_NE(started, nullptr);
  EXPECT_GT(started->hashed(), 0) << "nothing was hashed while the ranges arrived";
  Result<std::string> digest = started->Finish();
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, *fileMD5(dir.write("whole.bin", body)));
}

TEST(EarlyHashTest, AMissingFileGivesNoHasherAndFinishReportsTheOpenError) {
  TempDir dir;
  ChunkPlan plan = buildChunks(8 * 1024 * 1024, 2, true);
  // The counters claim that everything has arrived, so the absent file is the one reason left for
  // getting no hasher.
  for (const auto& range : plan) range->downloaded = range->end - range->start + 1;
  EarlyHash early(dir.file("missing.bin"), plan);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(early.Take(), nullptr);

  // Used directly, the hasher keeps the open failure and reports it from Finish, with the path and
  // the system's reason.
  FileHasher hasher(dir.file("missing.bin"));
  Result<std::string> digest = hasher.Finish();
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().message(), "open " + dir.file("missing.bin") + ": No such file or directory");
}

}  // namespace
}  // namespace kelto
