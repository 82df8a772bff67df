#include "net/digest_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelto {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const char kAbcHex[] = "900150983cd24fb0d6963f7d28e17f72";
const char kAbcBase64[] = "kAFQmDzST7DWlj99KOF/cg==";
const char kAbcSha256Hex[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kAbcSha256Base64[] = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
const char kAbcSha512Hex[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
    "a9ac94fa54ca49f";
const char kAbcSha512Base64[] = "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";
// SHA-256 of no bytes: another well-formed value.
const char kEmptySha256Base64[] = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

Headers headersOf(const Fields& fields) {
  Headers h;
  for (const auto& [name, value] : fields) h.Add(name, value);
  return h;
}

std::string sf(const char* base64) { return std::string(":") + base64 + ":"; }

TEST(DigestHeadersTest, Md5SourcesInOrderOfPreference) {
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
    HeaderDigest d = md5FromHeaders(headersOf(c.headers));
    EXPECT_EQ(d.md5, c.md5) << c.name;
    EXPECT_EQ(d.source, c.source) << c.name;
  }
}

TEST(DigestHeadersTest, StrongestAdvertisedDigestOfTheWholeFile) {
  using A = DigestAlgorithm;
  const std::string sha256 = std::string("sha-256=") + sf(kAbcSha256Base64);
  const std::string sha512 = std::string("sha-512=") + sf(kAbcSha512Base64);
  const struct {
    const char* name;
    int status;
    AnswerTo request;
    Fields headers;
    A algorithm;
    std::string hex;
    std::string source;
  } cases[] = {
      // Repr-Digest: structured-field byte sequences.
      {"repr sha-256", 200, AnswerTo::Head, {{"Repr-Digest", sha256}}, A::SHA256, kAbcSha256Hex, "Repr-Digest"},
      {"repr sha-512", 200, AnswerTo::Head, {{"repr-digest", sha512}}, A::SHA512, kAbcSha512Hex, "Repr-Digest"},
      {"repr strongest of one line", 200, AnswerTo::Head, {{"Repr-Digest", sha256 + ", " + sha512}}, A::SHA512,
       kAbcSha512Hex, "Repr-Digest"},
      {"repr lines are one list", 200, AnswerTo::Head, {{"Repr-Digest", sha256}, {"Repr-Digest", sha512}}, A::SHA512,
       kAbcSha512Hex, "Repr-Digest"},
      {"repr beats md5 headers", 200, AnswerTo::Head, {{"Content-MD5", kAbcBase64}, {"Repr-Digest", sha256}},
       A::SHA256, kAbcSha256Hex, "Repr-Digest"},
      {"repr key given twice keeps the last", 200, AnswerTo::Head,
       {{"Repr-Digest", std::string("sha-256=") + sf(kEmptySha256Base64) + "," + sha256}}, A::SHA256, kAbcSha256Hex,
       "Repr-Digest"},
      {"repr without padding", 200, AnswerTo::Head,
       {{"Repr-Digest", "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0:"}}, A::SHA256, kAbcSha256Hex,
       "Repr-Digest"},
      {"repr among other members and parameters", 200, AnswerTo::Head,
       {{"Repr-Digest", "unixcksum=916142062, id=\"a\\\"b\", sha-256=" + sf(kAbcSha256Base64) + ";q=0.5, x=?1, y=(1 2)"}},
       A::SHA256, kAbcSha256Hex, "Repr-Digest"},
      {"repr on a 206 is still the whole file", 206, AnswerTo::Get, {{"Repr-Digest", sha256}}, A::SHA256,
       kAbcSha256Hex, "Repr-Digest"},
      {"repr malformed field is ignored whole", 200, AnswerTo::Head,
       {{"Repr-Digest", sha512 + ", sha-256=:" + kAbcSha256Base64}, {"X-Checksum-Md5", kAbcHex}}, A::MD5, kAbcHex,
       "X-Checksum-Md5"},
      {"repr upper-case key is malformed", 200, AnswerTo::Head, {{"Repr-Digest", "SHA-256=" + sf(kAbcSha256Base64)}},
       A::MD5, "", ""},
      {"repr trailing comma is malformed", 200, AnswerTo::Head, {{"Repr-Digest", sha256 + ","}}, A::MD5, "", ""},
      {"repr value of the wrong length", 200, AnswerTo::Head, {{"Repr-Digest", std::string("sha-256=") + sf(kAbcBase64)}},
       A::MD5, "", ""},
      {"repr value not a byte sequence", 200, AnswerTo::Head, {{"Repr-Digest", std::string("sha-256=\"") + kAbcSha256Hex + "\""}},
       A::MD5, "", ""},
      {"repr md5 is not taken", 200, AnswerTo::Head, {{"Repr-Digest", std::string("md5=") + sf(kAbcBase64)}}, A::MD5,
       "", ""},
      // Content-Digest: only a whole, unencoded body is the file.
      {"content digest of a whole body", 200, AnswerTo::Get, {{"Content-Digest", sha256}}, A::SHA256, kAbcSha256Hex,
       "Content-Digest"},
      {"content digest of an identity body", 200, AnswerTo::Get,
       {{"Content-Encoding", "identity"}, {"Content-Digest", sha512}}, A::SHA512, kAbcSha512Hex, "Content-Digest"},
      {"content digest of a part", 206, AnswerTo::Get, {{"Content-Digest", sha256}, {"X-Checksum-Md5", kAbcHex}}, A::MD5,
       kAbcHex, "X-Checksum-Md5"},
      {"content digest of an encoded body", 200, AnswerTo::Get,
       {{"Content-Encoding", "gzip"}, {"Content-Digest", sha256}}, A::MD5, "", ""},
      {"content digest of a head answer", 200, AnswerTo::Head, {{"Content-Digest", sha256}}, A::MD5, "", ""},
      {"repr before content digest", 200, AnswerTo::Get,
       {{"Content-Digest", std::string("sha-256=") + sf(kEmptySha256Base64)}, {"Repr-Digest", sha256}}, A::SHA256,
       kAbcSha256Hex, "Repr-Digest"},
      // Content-MD5 is the digest of the body: of a part in a 206, such as
      // the probe's one-byte answer.
      {"content-md5 of a whole body", 200, AnswerTo::Get, {{"Content-MD5", kAbcBase64}}, A::MD5, kAbcHex, "Content-MD5"},
      {"content-md5 of a part", 206, AnswerTo::Get, {{"Content-MD5", kAbcBase64}}, A::MD5, "", ""},
      {"content-md5 of a part gives way", 206, AnswerTo::Get,
       {{"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}, {"X-Goog-Hash", std::string("md5=") + kAbcBase64}}, A::MD5, kAbcHex,
       "X-Goog-Hash"},
      // Digest (RFC 3230): names in any case, plain base64.
      {"digest sha-256", 206, AnswerTo::Get, {{"Digest", std::string("SHA-256=") + kAbcSha256Base64}}, A::SHA256,
       kAbcSha256Hex, "Digest"},
      {"digest strongest of a list", 200, AnswerTo::Head,
       {{"Digest", std::string("md5=") + kAbcBase64 + ", sha-512=" + kAbcSha512Base64 + ",SHA-256=" + kAbcSha256Base64}},
       A::SHA512, kAbcSha512Hex, "Digest"},
      {"digest md5", 200, AnswerTo::Head, {{"Digest", std::string("MD5=") + kAbcBase64}}, A::MD5, kAbcHex, "Digest"},
      {"digest md5 before an etag guess", 200, AnswerTo::Head,
       {{"ETag", "\"d41d8cd98f00b204e9800998ecf8427e\""}, {"Digest", std::string("MD5=") + kAbcBase64}}, A::MD5, kAbcHex,
       "Digest"},
      {"content-md5 before digest md5", 200, AnswerTo::Head,
       {{"Digest", "MD5=1B2M2Y8AsgTpgAmY7PhCfg=="}, {"Content-MD5", kAbcBase64}}, A::MD5, kAbcHex, "Content-MD5"},
      {"digest skips a bad entry", 200, AnswerTo::Head,
       {{"Digest", std::string("SHA-256=AAAA, SHA-256=") + kAbcSha256Base64}}, A::SHA256, kAbcSha256Hex, "Digest"},
      {"digest unknown algorithm", 200, AnswerTo::Head, {{"Digest", "SHA=qZk+NkcGgWq6PiVxeFDCbJzQ2J0="}}, A::MD5, "", ""},
      {"repr before digest of one algorithm", 200, AnswerTo::Head,
       {{"Digest", std::string("SHA-256=") + kEmptySha256Base64}, {"Repr-Digest", sha256}}, A::SHA256, kAbcSha256Hex,
       "Repr-Digest"},
      {"stronger digest beats repr", 200, AnswerTo::Head,
       {{"Repr-Digest", sha256}, {"Digest", std::string("SHA-512=") + kAbcSha512Base64}}, A::SHA512, kAbcSha512Hex,
       "Digest"},
      {"none", 200, AnswerTo::Head, {{"Content-Type", "application/zip"}}, A::MD5, "", ""},
  };
  for (const auto& c : cases) {
    ResponseHead answer;
    answer.statusCode = c.status;
    answer.headers = headersOf(c.headers);
    ExpectedDigest d = advertisedDigest(answer, c.request);
    EXPECT_EQ(d.hex, c.hex) << c.name;
    EXPECT_EQ(d.source, c.source) << c.name;
    if (!c.hex.empty()) {
      EXPECT_EQ(d.algorithm, c.algorithm) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelto
