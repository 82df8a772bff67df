#include "platform/data_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

TEST(DataFileTest, ParallelPositionalWritesLandAtTheirOffsets) {
  testing::TempDir dir;
  auto file = DataFile::Open(dir.file("data.bin"), DataFile::Mode::Truncate);
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE((*file)->SetLength(4 * 1000).ok());

  std::vector<std::thread> writers;
  for (int part = 3; part >= 0; --part) {
    writers.emplace_back([&, part] {
      std::string bytes(1000, static_cast<char>('a' + part));
      for (int i = 0; i < 10; ++i) {  // ten pieces of 100 bytes each
        EXPECT_TRUE((*file)->WriteAt(bytes.data() + i * 100, 100, part * 1000 + i * 100).ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE((*file)->Close().ok());

  EXPECT_EQ(dir.read("data.bin"),
            std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(1000, 'd'));
}

TEST(DataFileTest, WriteAfterCloseFailsAndReachesNoOtherFile) {
  testing::TempDir dir;
  auto file = DataFile::Open(dir.file("data.bin"), DataFile::Mode::Truncate);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->Close().ok());

  // A file opened now may get the descriptor number the closed one had.
  auto other = DataFile::Open(dir.file("other.bin"), DataFile::Mode::Truncate);
  ASSERT_TRUE(other.ok());

  Result<void> late = (*file)->WriteAt("late", 4, 0);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "write " + dir.file("data.bin") + ": file already closed");
  EXPECT_FALSE((*file)->Close().ok());
  ASSERT_TRUE((*other)->Close().ok());
  EXPECT_EQ(dir.read("other.bin"), "");
}

TEST(DataFileTest, KeepModePreservesExistingBytes) {
  testing::TempDir dir;
  dir.write("data.bin", "0123456789");
  auto file = DataFile::Open(dir.file("data.bin"), DataFile::Mode::Keep);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->WriteAt("ab", 2, 4).ok());
  ASSERT_TRUE((*file)->Close().ok());
  EXPECT_EQ(dir.read("data.bin"), "0123ab6789");

  auto missingFolder = DataFile::Open(dir.file("no/such/folder/x"), DataFile::Mode::Keep);
  ASSERT_FALSE(missingFolder.ok());
  EXPECT_NE(missingFolder.error().message().find("No such file or directory"), std::string::npos);
}

TEST(DataFileSymlinkTest, SymbolicLinkAtThePathIsRefused) {
  testing::TempDir dir;
  std::string target = dir.write("precious.txt", "keep me");
  std::filesystem::create_symlink(target, dir.file("data.bin"));
  for (auto mode : {DataFile::Mode::Keep, DataFile::Mode::Truncate}) {
    EXPECT_FALSE(DataFile::Open(dir.file("data.bin"), mode).ok());
  }
  EXPECT_EQ(dir.read("precious.txt"), "keep me");
}

}  // namespace
}  // namespace kelto::platform
