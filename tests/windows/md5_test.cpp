#include <gtest/gtest.h>

#include <string>

#include "downloader/digest.h"
#include "support/temp_dir.h"

// The digests themselves are checked by tests/platform/md5_test.cpp, which
// this suite builds too.

namespace kelto {
namespace {

TEST(WindowsMd5Test, FileDigestUnderAUnicodeName) {
  testing::TempDir dir;
  std::string path = dir.write("校验 文件.bin", "abc");
  EXPECT_EQ(fileMD5(path).value(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(fileMD5(dir.file("缺少.bin")).ok());
}

}  // namespace
}  // namespace kelto
