/*
 * Checks how the text form of a digest is recognised and how files on disk are hashed. The form
 * check goes by the length the algorithm calls for and by hex digits of either case. Hashing is
 * held against fixed digests for an empty file, a three-byte file and one of several blocks, while
 * a path that can't be read has to give a failed Result.
 */
#include "downloader/run/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "net/expected_digest.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

// MD5 of the three bytes "abc", used both as a well-formed sample and as the expected digest of a
// file.
const char kAbcHex[] = "900150983cd24fb0d6963f7d28e17f72";

TEST(DigestTest, HexDigestsOfEachAlgorithmsLength) {
  EXPECT_TRUE(isHex32(kAbcHex));
  EXPECT_TRUE(isHex32("900150983CD24FB0D6963F7D28E17F72"));
  // One digit short, one too many, then the right length with a character outside a-f.
  EXPECT_FALSE(isHex32("900150983cd24fb0d6963f7d28e17f7"));
  EXPECT_FALSE(isHex32("900150983cd24fb0d6963f7d28e17f722"));
  EXPECT_FALSE(isHex32("900150983cd24fb0d6963f7d28e17f7g"));
  EXPECT_FALSE(isHex32(""));
  EXPECT_TRUE(isHexDigest(std::string(64, 'A'), DigestAlgorithm::SHA256));
  EXPECT_FALSE(isHexDigest(std::string(64, 'A'), DigestAlgorithm::SHA512));
  EXPECT_TRUE(isHexDigest(std::string(128, 'f'), DigestAlgorithm::SHA512));
  EXPECT_FALSE(isHexDigest(std::string(63, 'f') + "g", DigestAlgorithm::SHA256));
}

TEST(DigestTest, FileDigestsOfKnownContents) {
  testing::TempDir dir;
  Result<std::string> empty = fileMD5(dir.write("empty", ""));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "d41d8cd98f00b204e9800998ecf8427e");

  Result<std::string> abc = fileMD5(dir.write("abc", "abc"));
  ASSERT_TRUE(abc.ok()) << abc.error().message();
  EXPECT_EQ(*abc, kAbcHex);

  // Several 1 MiB blocks and a partial one.
  std::string big(3 * 1048576 + 17, '\0');
  // 251 does not divide the block size (1048576 % 251 is 149), so the second block starts with 149
  // where the first starts with 0, and a block skipped, repeated or swapped changes the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  const std::string large = dir.write("large.bin", big);
  const struct {
    DigestAlgorithm algorithm;
    const char* digest;
  } cases[] = {
      {DigestAlgorithm::MD5, "7114d559ffda7029526064baa992a30d"},
      {DigestAlgorithm::SHA256, "fe2aaf82bfa2ffec207a0c6fa7ce7d4af268d67e2672fdaec675f3f9b65d0854"},
      {DigestAlgorithm::SHA512, "ffc05de5fba9d792394f2047713dde4c7af417fea57de040d9f0dd50780bb5e0"
       "292e76b93b4ea4e77cd3ca7f385bb285fe34830c0c0110e712dfaabfe97d9d87"},
  };
  for (const auto& c : cases) {
    Result<std::string> digest = fileDigest(large, c.algorithm);
    ASSERT_TRUE(digest.ok()) << digest.error().message();
    EXPECT_EQ(*digest, c.digest) << DigestAlgorithmName(c.algorithm);
  }
}

TEST(DigestTest, FileMD5ReportsUnreadablePaths) {
  testing::TempDir dir;
  Result<std::string> missing = fileMD5(dir.file("missing.bin"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing.bin"), std::string::npos) << missing.error().message();

  // A folder opens on some systems but cannot be read as a file; it must not
  // hash as empty content.
  EXPECT_FALSE(fileMD5(dir.path()).ok());
}

}  // namespace
}  // namespace kelto
