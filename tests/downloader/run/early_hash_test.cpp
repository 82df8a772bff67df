/*
 * Exercises hashing that runs alongside a download. The plan of ranges is the shared state: the
 * test plays the connections, writing bytes and then raising each range's counter, while the
 * hasher reads the file without being called. Take hands over the hasher begun so far, and Finish
 * completes it and returns the digest or the open error.
 */
#include "downloader/run/early_hash.h"

#include <gtest/gtest.h>

#include <thread>

#include "downloader/run/digest.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using testing::TempDir;

// Repeatable filler. The top 8 bits of x are used because the low bits of such a generator repeat
// quickly; from 3 the first x is 3310558080, which gives the byte 197.
std::string bytes(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 3;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST(EarlyHashTest, HashWhileWrittenEqualsTheDigestOfTheFinishedFile) {
  TempDir dir;
  const size_t size = 24 * 1024 * 1024 + 12345;
  std::string body = bytes(size);
  // The file has its full size from the start, so bytes read ahead of a counter would come back as
  // zeros and spoil the digest.
  std::string path = dir.write("f.bin", std::string(size, '\0'));
  // Four ranges, as connections would have split the file.
  const int64_t quarter = static_cast<int64_t>(size) / 4;
  ChunkPlan plan;
  for (int64_t i = 0; i < 4; ++i) {
    // Ends are inclusive. 25178169 bytes leave 1 over when split in four, so the last range holds
    // 6294543 bytes and the others 6294542.
    plan.push_back(std::make_shared<chunk>(i * quarter, i == 3 ? static_cast<int64_t>(size) - 1 : (i + 1) * quarter - 1));
  }

  EarlyHash early(path, DigestAlgorithm::SHA256, std::make_shared<RangePlan>(plan));
  // Ranges filled in pieces, out of order, the first one last; the counter
  // rises only after the bytes are in the file.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  for (int64_t piece = 0; piece < 8; ++piece) {
    for (size_t i = plan.size(); i-- > 0;) {
      const auto& range = plan[i];
      int64_t length = range->end - range->start + 1;
      int64_t from = range->downloaded.load();
      int64_t to = std::min(length, (piece + 1) * length / 8);
      std::fseek(f, static_cast<long>(range->start + from), SEEK_SET);
      std::fwrite(body.data() + range->start + from, 1, static_cast<size_t>(to - from), f);
      // Without the flush, stdio could still hold the bytes when the counter already counts them.
      std::fflush(f);
      range->downloaded = to;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::fclose(f);
  std::unique_ptr<FileHasher> started = early.Take();
  ASSERT_NE(started, nullptr);
  EXPECT_GT(started->hashed(), 0) << "nothing was hashed while the ranges arrived";
  Result<std::string> digest = started->Finish();
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, *fileDigest(dir.write("whole.bin", body), DigestAlgorithm::SHA256));
}

TEST(EarlyHashTest, AMissingFileGivesNoHasherAndFinishReportsTheOpenError) {
  TempDir dir;
  ChunkPlan plan = buildChunks(8 * 1024 * 1024);
  // With every counter full, only the missing file can keep the hashing from starting.
  for (const auto& range : plan) range->downloaded = range->length();
  EarlyHash early(dir.file("missing.bin"), DigestAlgorithm::MD5, std::make_shared<RangePlan>(plan));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(early.Take(), nullptr);

  FileHasher hasher(dir.file("missing.bin"), DigestAlgorithm::MD5);
  Result<std::string> digest = hasher.Finish();
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().message(), "open " + dir.file("missing.bin") + ": No such file or directory");
}

}  // namespace
}  // namespace kelto
