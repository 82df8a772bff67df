/*
 * Checks where an expected MD5 is taken from in response headers and how the MD5 of a local file
 * is computed. The header tests feed md5FromHeaders lists of fields and compare the lower-case hex
 * digest and the name of the header that supplied it; a header with an unusable value is passed
 * over in favour of the next source. The file tests use real files in a temporary folder.
 */
#include "downloader/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kelto {
namespace {

// The MD5 of the three bytes "abc". The base64 constant below encodes the same 16 bytes, so both
// header forms must lead to this one hex string.
const char kAbcHex[] = "900150983cd24fb0d6963f7d28e17f72";
const char kAbcBase64[] = "kAFQmDzST7DWlj99KOF/cg==";

// Fields are added in the order given, repeated names included, which the case with two
// X-Goog-Hash lines depends on.
Headers headersOf(const std::vector<std::pair<std::string, std::string>>& fields) {
  Headers h;
  for (const auto& [name, value] : fields) h.Add(name, value);
  return h;
}

TEST(DigestTest, IsHex32) {
  EXPECT_TRUE(isHex32(kAbcHex));
  EXPECT_TRUE(isHex32("900150983CD24FB0D6963F7D28E17F72"));
  // One digit short, then one digit too many, then the right length with a letter outside the hex
  // range.
  EXPECT_FALSE(isHex32("900150983cd24fb0d6963f7d28e17f7"));
  EXPECT_FALSE(isHex32("900150983cd24fb0d6963f7d28e17f722"));
  EXPECT_FALSE(isHex32("900150983cd24fb0d6963f7d28e17f7g"));
  EXPECT_FALSE(isHex32(""));
}

TEST(DigestTest, HeaderSourcesInOrderOfPreference) {
  // The source is reported in a fixed spelling, whatever case the server used. Twenty base64
  // letters decode to 15 bytes, one short of an MD5, so that value is skipped. An ETag counts when
  // it is exactly 32 hex digits, with or without quotes; a weak tag or a "-5" suffix disqualifies
  // it.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string md5;
    std::string source;
  } cases[] = {
      {"content-md5 base64", {{"Content-MD5", std::string(" ") + kAbcBase64 + " "}}, kAbcHex, "Content-MD5"},
      {"names fold case", {{"content-md5", kAbcBase64}}, kAbcHex, "Content-MD5"},
      {"content-md5 wins over etag",
       {{"ETag", "\"d41d8cd98f00b204e9800998ecf8427e\""}, {"Content-MD5", kAbcBase64}},
       kAbcHex, "Content-MD5"},
      {"content-md5 not base64 falls through",
       {{"Content-MD5", "not base64!"}, {"ETag", std::string("\"") + kAbcHex + "\""}},
       kAbcHex, "ETag"},
      {"content-md5 of 15 bytes falls through",
       {{"Content-MD5", "AAAAAAAAAAAAAAAAAAAA"}, {"X-Checksum-Md5", kAbcHex}},
       kAbcHex, "X-Checksum-Md5"},
      {"content-md5 unpadded falls through", {{"Content-MD5", "kAFQmDzST7DWlj99KOF/cg"}}, "", ""},
      {"x-checksum upper case", {{"X-Checksum-Md5", " 900150983CD24FB0D6963F7D28E17F72 "}}, kAbcHex,
       "X-Checksum-Md5"},
      {"x-checksum before amz",
       {{"X-Amz-Meta-Md5chksum", "d41d8cd98f00b204e9800998ecf8427e"}, {"X-Checksum-Md5", kAbcHex}},
       kAbcHex, "X-Checksum-Md5"},
      {"amz", {{"x-amz-meta-md5chksum", kAbcHex}}, kAbcHex, "X-Amz-Meta-Md5chksum"},
      {"bad x-checksum falls through to amz",
       {{"X-Checksum-Md5", "abc"}, {"X-Amz-Meta-Md5chksum", kAbcHex}},
       kAbcHex, "X-Amz-Meta-Md5chksum"},
      {"goog md5 piece after crc32c",
       {{"X-Goog-Hash", std::string("crc32c=n03x6A==, md5=") + kAbcBase64}}, kAbcHex, "X-Goog-Hash"},
      {"goog only the first line is examined",
       {{"X-Goog-Hash", "crc32c=n03x6A=="}, {"X-Goog-Hash", std::string("md5=") + kAbcBase64}}, "", ""},
      {"goog prefix is lower case only", {{"X-Goog-Hash", std::string("MD5=") + kAbcBase64}}, "", ""},
      {"goog skips a bad md5 piece",
       {{"X-Goog-Hash", std::string("md5=AAAA,md5=") + kAbcBase64}}, kAbcHex, "X-Goog-Hash"},
      {"etag quoted upper case", {{"ETag", "\"900150983CD24FB0D6963F7D28E17F72\""}}, kAbcHex, "ETag"},
      {"etag unquoted", {{"ETag", kAbcHex}}, kAbcHex, "ETag"},
      {"weak etag", {{"ETag", std::string("W/\"") + kAbcHex + "\""}}, "", ""},
      {"etag with suffix", {{"ETag", std::string("\"") + kAbcHex + "-5\""}}, "", ""},
      {"no digest", {{"Content-Type", "application/zip"}}, "", ""},
  };
  for (const auto& c : cases) {
    // When no header qualifies, both the digest and the source are empty.
    HeaderDigest d = md5FromHeaders(headersOf(c.headers));
    EXPECT_EQ(d.md5, c.md5) << c.name;
    EXPECT_EQ(d.source, c.source) << c.name;
  }
}

TEST(DigestTest, FileMD5OfKnownContents) {
  testing::TempDir dir;
  Result<std::string> empty = fileMD5(dir.write("empty", ""));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  // This is the MD5 of no input at all. A read error mistaken for the end of the file would
  // produce the same value, which is why failures must come back as errors.
  EXPECT_EQ(*empty, "d41d8cd98f00b204e9800998ecf8427e");

  Result<std::string> abc = fileMD5(dir.write("abc", "abc"));
  ASSERT_TRUE(abc.ok()) << abc.error().message();
  EXPECT_EQ(*abc, kAbcHex);

  // Several 1 MiB blocks and a partial one.
  std::string big(3 * 1048576 + 17, '\0');
  // The pattern repeats after 251 bytes, which does not divide 1 MiB: the second block starts with
  // 149 rather than 0. Skipping, repeating or swapping blocks therefore changes the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  Result<std::string> large = fileMD5(dir.write("large.bin", big));
  ASSERT_TRUE(large.ok()) << large.error().message();
  EXPECT_EQ(*large, "7114d559ffda7029526064baa992a30d");
}

TEST(DigestTest, FileMD5ReportsUnreadablePaths) {
  testing::TempDir dir;
  Result<std::string> missing = fileMD5(dir.file("missing.bin"));
  ASSERT_FALSE(missing.ok());
  // The message has to name the file, so that a reader can tell which path failed.
  EXPECT_NE(missing.error().message().find("missing.bin"), std::string::npos) << missing.error().message();

  // A folder opens on some systems but cannot be read as a file; it must not
  // hash as empty content.
  EXPECT_FALSE(fileMD5(dir.path()).ok());
}

}  // namespace
}  // namespace kelto
