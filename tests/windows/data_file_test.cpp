// The data file on Windows: positional writes from many threads, Close as the
// final word, and deletion while a writer still holds the file.

#include "platform/data_file.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

// Drives DataFile through the life of a download target: open in Truncate or Keep mode, write at
// explicit offsets, resize, sync, close. Results are judged from outside the handle, by reading or
// statting the path again, mostly after Close. Each test works in its own TempDir, so no file is
// shared between tests. ASSERT guards the steps that later lines depend on, such as a successful
// Open before the pointer is used.
TEST(WindowsDataFileTest, ThreadsWriteTheirOwnRangesAtTheirOffsets) {
  testing::TempDir dir;
  std::string path = dir.file("数据 file.bin");
  Result<std::shared_ptr<DataFile>> file = DataFile::Open(path, DataFile::Mode::Truncate);
  ASSERT_TRUE(file.ok()) << file.error().message();
  constexpr int kThreads = 8;
  constexpr int kBlock = 4096;
  constexpr int kBlocksPerThread = 16;
  // Thread t writes every kThreads-th block, last block first, so the file
  // grows out of order and no two neighbouring blocks come from one thread.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string block(kBlock, static_cast<char>('a' + t));
      for (int i = kBlocksPerThread - 1; i >= 0; --i) {
        // With 8 threads, thread 2 at i = 15 writes block 15 * 8 + 2 = 122, at byte 499712. The
        // ranges never overlap, so the threads need no lock of their own.
        int64_t offset = int64_t{i * kThreads + t} * kBlock;
        EXPECT_TRUE((*file)->WriteAt(block.data(), block.size(), offset).ok());
      }
    });
  }
  // The lambdas hold `file` by reference, and Close must not overtake a pending write, so every
  // thread is joined first.
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE((*file)->Sync().ok());
  ASSERT_TRUE((*file)->Close().ok());

  Result<std::string> data = ReadFile(path);
  ASSERT_TRUE(data.ok());
  ASSERT_EQ(data->size(), size_t{kThreads * kBlocksPerThread * kBlock});
  for (size_t i = 0; i < data->size(); i += kBlock) {
    // Block 10 belongs to thread 10 % 8 = 2 and must hold 'c'. Comparing first and last byte
    // catches a block that was shifted or cut short.
    ASSERT_EQ((*data)[i], static_cast<char>('a' + (i / kBlock) % kThreads)) << "block " << i / kBlock;
    ASSERT_EQ((*data)[i + kBlock - 1], (*data)[i]);
  }
}

TEST(WindowsDataFileTest, EveryCallAfterCloseFails) {
  testing::TempDir dir;
  Result<std::shared_ptr<DataFile>> file = DataFile::Open(dir.file("a.bin"), DataFile::Mode::Truncate);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->Close().ok());
  EXPECT_FALSE((*file)->WriteAt("x", 1, 0).ok());
  EXPECT_FALSE((*file)->SetLength(10).ok());
  EXPECT_FALSE((*file)->Sync().ok());
  EXPECT_FALSE((*file)->Close().ok());
  EXPECT_EQ(dir.read("a.bin"), "");
}

TEST(WindowsDataFileTest, KeepPreservesBytesTruncateEmptiesAndSetLengthResizes) {
  testing::TempDir dir;
  std::string path = dir.write("f.bin", "0123456789");
  {
    Result<std::shared_ptr<DataFile>> kept = DataFile::Open(path, DataFile::Mode::Keep);
    ASSERT_TRUE(kept.ok());
    // Two bytes at offset 3 replace "34" and leave the rest, giving "012ab56789"; growing to 20
    // then adds ten zero bytes.
    ASSERT_TRUE((*kept)->WriteAt("ab", 2, 3).ok());
    ASSERT_TRUE((*kept)->SetLength(20).ok());
    ASSERT_TRUE((*kept)->Close().ok());
  }
  EXPECT_EQ(dir.read("f.bin"), std::string("012ab56789") + std::string(10, '\0'));
  Result<std::shared_ptr<DataFile>> emptied = DataFile::Open(path, DataFile::Mode::Truncate);
  ASSERT_TRUE(emptied.ok());
  ASSERT_TRUE((*emptied)->Close().ok());
  EXPECT_EQ(dir.read("f.bin"), "");
}

TEST(WindowsDataFileTest, CanBeDeletedWhileOpen) {
  testing::TempDir dir;
  std::string path = dir.file("cancelled.bin");
  Result<std::shared_ptr<DataFile>> file = DataFile::Open(path, DataFile::Mode::Truncate);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->WriteAt("abc", 3, 0).ok());
  // Windows refuses this while a handle is open that does not share delete access, so success
  // depends on how Open shares the file.
  Result<void> removed = RemovePath(path);
  EXPECT_TRUE(removed.ok()) << removed.error().message();
  (void)(*file)->Close();
  // Checked only after Close, because a deleted file's name can linger until its last handle is
  // gone.
  EXPECT_FALSE(StatPath(path).ok());
}

TEST(WindowsDataFileTest, OpenFailsForAMissingFolderWithTheSystemReason) {
  testing::TempDir dir;
  std::string path = dir.file("missing\\a.bin");
  Result<std::shared_ptr<DataFile>> file = DataFile::Open(path, DataFile::Mode::Truncate);
  ASSERT_FALSE(file.ok());
  // rfind with position 0 matches only at the start, so this is a prefix test; the next check
  // demands some reason after the prefix.
  EXPECT_EQ(file.error().message().rfind("open " + path + ": ", 0), 0u) << file.error().message();
  EXPECT_GT(file.error().message().size(), ("open " + path + ": ").size());
}

}  // namespace
}  // namespace kelto::platform
