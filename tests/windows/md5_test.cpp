#include "platform/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "downloader/digest.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

std::string hex(const Md5::Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(WindowsMd5Test, SystemHashGivesKnownDigests) {
  Md5 empty;
  EXPECT_EQ(hex(empty.Finish().value()), "d41d8cd98f00b204e9800998ecf8427e");
  Md5 abc;
  ASSERT_TRUE(abc.Update("a", 1).ok());
  ASSERT_TRUE(abc.Update("bc", 2).ok());
  EXPECT_EQ(hex(abc.Finish().value()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(abc.Update("d", 1).ok());  // spent
}

TEST(WindowsMd5Test, FileDigestUnderAUnicodeName) {
  testing::TempDir dir;
  std::string path = dir.write("校验 文件.bin", "abc");
  EXPECT_EQ(fileMD5(path).value(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(fileMD5(dir.file("缺少.bin")).ok());
}

}  // namespace
}  // namespace kelto::platform
