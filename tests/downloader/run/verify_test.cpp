// The end of a download: the file checked against the digest the server
// advertised, or the one the user gave, with the algorithm each names.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "downloader/engine/engine.h"
#include "downloader/run/digest.h"
#include "support/engine_watcher.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using testing::Base64Of;
using testing::BytesOfHex;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;
using testing::Watcher;

constexpr int64_t MiB = 1024 * 1024;

// Large enough for several ranges and for the hash to run beside the transfer.
const std::string& body() {
  // Built once and shared, as the downloads and the expected digests here need the same bytes. The
  // odd 123 bytes keep the length off a whole number of MiB.
  static const std::string bytes = testing::PatternBytes(9 * MiB + 123);
  return bytes;
}

// Hashes through a temporary file because fileDigest reads from a path.
std::string digestOf(const std::string& bytes, DigestAlgorithm algorithm) {
  TempDir dir;
  return fileDigest(dir.write("b", bytes), algorithm).value();
}

// The digest of other bytes, in the algorithm's length.
std::string wrongDigest(DigestAlgorithm algorithm) { return digestOf("other", algorithm); }

// Repr-Digest wraps the base64 in colons; the older Digest header takes it bare, so its cases do
// not use this.
std::string sf(const std::string& hex) { return ":" + Base64Of(BytesOfHex(hex)) + ":"; }

class VerifyTest : public ::testing::Test {
 protected:
  // Serves the body with `headers` under a new name, downloads it (with
  // `given` as the user's digest) and returns the task's snapshot at rest.
  TaskSnapshot download(const std::vector<std::pair<std::string, std::string>>& headers,
                        const ExpectedDigest& given = {}) {
    Script script = Script::File(body()).Ranges();
    // Header changes the script in place, so its return value, meant for chaining, can be dropped.
    for (const auto& [name, value] : headers) script.Header(name, value);
    // A new name each time, /f1.bin then /f2.bin, keeps a download clear of the file left by the
    // one before.
    const std::string path = "/f" + std::to_string(++files_) + ".bin";
    server_.Serve(path, script);
    Result<TaskSnapshot> added = engine_.AddTask(server_.Url(path), dir_.path(), 4, given);
    // EXPECT with an early return, because the fatal ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().message());
    if (!added.ok()) return {};
    engine_.Start(added->ID);
    return watch_.WaitRest(added->ID);
  }

  int files_ = 0;
  // watch_ is built from engine_, so it must be declared after it. Destruction runs backwards: the
  // engine ends before its folder and server go.
  ScriptedServer server_;
  TempDir dir_;
  Engine engine_{testing::QuickRetries()};
  Watcher watch_{engine_};
};

TEST_F(VerifyTest, TheStrongestAdvertisedDigestDecides) {
  using A = DigestAlgorithm;
  const std::string sha256 = digestOf(body(), A::SHA256), sha512 = digestOf(body(), A::SHA512);
  const std::string md5 = digestOf(body(), A::MD5);
  const std::string badSha256 = wrongDigest(A::SHA256), badSha512 = wrongDigest(A::SHA512);
  // In the mixed rows the MD5 and the SHA-512 disagree about the body, so the final status shows
  // which one was compared. The header may name the algorithm in either case, SHA-512 or sha-512.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    A algorithm;
    std::string expected;
    std::string error;  // empty: completes
  } cases[] = {
      {"repr sha-256", {{"Repr-Digest", "sha-256=" + sf(sha256)}}, A::SHA256, sha256, ""},
      {"digest sha-512 beside a wrong md5",
       {{"X-Checksum-Md5", wrongDigest(A::MD5)}, {"Digest", "SHA-512=" + Base64Of(BytesOfHex(sha512))}}, A::SHA512,
       sha512, ""},
      {"repr sha-256 wrong", {{"Repr-Digest", "sha-256=" + sf(badSha256)}}, A::SHA256, badSha256,
       "校验失败：SHA-256 不一致（服务器 Repr-Digest=" + badSha256 + "，本地=" + sha256 + "）"},
      {"digest sha-512 wrong beside a right md5",
       {{"Content-MD5", Base64Of(BytesOfHex(md5))}, {"Digest", "sha-512=" + Base64Of(BytesOfHex(badSha512))}},
       A::SHA512, badSha512, "校验失败：SHA-512 不一致（服务器 Digest=" + badSha512 + "，本地=" + sha512 + "）"},
  };
  for (const auto& c : cases) {
    TaskSnapshot rest = download(c.headers);
    EXPECT_EQ(rest.Status, c.error.empty() ? StatusCompleted : StatusFailed) << c.name;
    EXPECT_EQ(rest.Error, c.error) << c.name;
    EXPECT_EQ(rest.DigestAlgorithm, c.algorithm) << c.name;
    EXPECT_EQ(rest.ExpectedDigest, c.expected) << c.name;
    // The local digest is reported on failure too, in the algorithm of the expected one.
    EXPECT_EQ(rest.Digest, digestOf(body(), c.algorithm)) << c.name;
    // The MD5 fields stay for MD5 digests only.
    EXPECT_EQ(rest.MD5, "") << c.name;
    EXPECT_EQ(rest.ExpectedMD5, "") << c.name;
  }
}

TEST_F(VerifyTest, ADigestTheUserGivesWinsOverTheAdvertisedOne) {
  using A = DigestAlgorithm;
  const std::string sha256 = digestOf(body(), A::SHA256), sha512 = digestOf(body(), A::SHA512);
  const std::string badSha512 = wrongDigest(A::SHA512);
  std::string upperSha256 = sha256;
  for (char& ch : upperSha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Again one of the two digests is wrong in each row: completing beside a wrong advertised MD5,
  // or failing beside a right SHA-512, can only come from the user's digest.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    A algorithm;
    std::string given;
    std::string error;
  } cases[] = {
      {"right, in upper case, beside a wrong advertised md5", {{"X-Checksum-Md5", wrongDigest(A::MD5)}}, A::SHA256,
       upperSha256, ""},
      {"wrong, beside a right advertised sha-512", {{"Repr-Digest", "sha-512=" + sf(sha512)}}, A::SHA512, badSha512,
       "校验失败：SHA-512 不一致（用户指定=" + badSha512 + "，本地=" + sha512 + "）"},
  };
  for (const auto& c : cases) {
    // The source of a given digest is not taken from the caller.
    TaskSnapshot rest = download(c.headers, {c.algorithm, c.given, "Repr-Digest"});
    EXPECT_EQ(rest.Status, c.error.empty() ? StatusCompleted : StatusFailed) << c.name;
    EXPECT_EQ(rest.Error, c.error) << c.name;
    EXPECT_EQ(rest.DigestAlgorithm, c.algorithm) << c.name;
    // The given digest is kept in lower case, so upper-case input neither fails nor shows up
    // later.
    EXPECT_EQ(rest.ExpectedDigest, ToLowerAscii(c.given)) << c.name;
    EXPECT_EQ(rest.ChecksumFrom, "") << c.name;
  }

  // 32 hex digits make an MD5, but SHA-256 needs 64. AddTask itself returns the error, so nothing
  // has to be downloaded to find out; the path is not even served.
  Result<TaskSnapshot> malformed =
      engine_.AddTask(server_.Url("/g.bin"), dir_.path(), 4, ExpectedDigest{A::SHA256, std::string(32, 'a'), ""});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message(), "校验值不是合法的 SHA-256 摘要");
}

}  // namespace
}  // namespace kelto
