/*
 * Checks reads at given offsets, the error for a missing file, and that an open file stays
 * readable after its path is removed.
 */
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

TEST(InputFileTest, ReadsAtOffsetsUpToTheEnd) {
  testing::TempDir dir;
  Result<InputFile> file = InputFile::Open(dir.write("文件.bin", "0123456789"));
  ASSERT_TRUE(file.ok()) << file.error().message();
  // Smaller than the ten-byte file on purpose: offset 0 fills all 8 bytes, offset 6 gives the 4
  // that are left, and offsets 10 and 50 succeed with zero bytes, so the end of the file is not an
  // error.
  char buf[8];
  struct Case {
    int64_t offset;
    std::string expected;
  };
  for (const Case& c : {Case{0, "01234567"}, Case{6, "6789"}, Case{10, ""}, Case{50, ""}}) {
    Result<size_t> n = file->ReadAt(buf, sizeof buf, c.offset);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(std::string(buf, *n), c.expected) << "at " << c.offset;
  }
}

TEST(InputFileTest, MissingFileFailsWithThePath) {
  testing::TempDir dir;
  Result<InputFile> file = InputFile::Open(dir.file("missing.bin"));
  ASSERT_FALSE(file.ok());
  // Searching backwards from position 0 can only match at the start, so this tests a prefix and
  // leaves the system's reason after it open.
  EXPECT_EQ(file.error().message().rfind("open " + dir.file("missing.bin") + ": ", 0), 0u)
      << file.error().message();
}

TEST(InputFileTest, AFileBeingReadCanBeDeletedAndGoesWhenClosed) {
  // A download canceled while its file is being hashed must lose its file.
  testing::TempDir dir;
  const std::string path = dir.write("canceled.bin", "partial bytes");
  // Lives outside the block so that reset() below decides when the file is closed.
  std::optional<InputFile> file;
  {
    Result<InputFile> opened = InputFile::Open(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    file = std::move(*opened);
  }
  Result<void> removed = RemovePath(path);
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  char buf[32];
  Result<size_t> n = file->ReadAt(buf, sizeof buf, 0);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "partial bytes");
  // The path is checked only after closing, so the test does not demand that the name vanish while
  // the file is still open.
  file.reset();
  EXPECT_FALSE(StatPath(path).ok());
}

}  // namespace
}  // namespace kelto::platform
