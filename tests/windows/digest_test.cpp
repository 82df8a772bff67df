#include <gtest/gtest.h>

#include <string>

#include "downloader/run/digest.h"
#include "support/temp_dir.h"

// The digests themselves are checked by tests/platform/hash_test.cpp, which
// this suite builds too: there they come from CNG.

namespace kelto {
namespace {

TEST(WindowsDigestTest, FileDigestsUnderAUnicodeName) {
  testing::TempDir dir;
  std::string path = dir.write("校验 文件.bin", "abc");
  EXPECT_EQ(fileMD5(path).value(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(fileDigest(path, DigestAlgorithm::SHA256).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(fileDigest(dir.file("缺少.bin"), DigestAlgorithm::SHA512).ok());
}

}  // namespace
}  // namespace kelto
