/*
 * Runs the incremental hash over known messages and expects the published digest however the input
 * is cut into pieces. One helper drives a Hash through its Update calls and a single Finish,
 * another turns the digest bytes into the lowercase hex text used by the expected values. A
 * failure inside the helper comes back as text too, so it appears as a mismatch in the comparison.
 * The last test covers the other end of the object's life: after Finish it accepts neither data
 * nor a second Finish.
 */
#include "platform/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelto::platform {
namespace {

std::string hex(const std::vector<uint8_t>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // High half first: 0xd4 gives 13, which is 'd', then 0xd4 & 15 gives 4, so the byte reads
    // "d4".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The step must be above zero, since the loop advances by it. An empty text makes no Update call
// at all, so its digest comes from Finish alone.
std::string digestOf(DigestAlgorithm algorithm, std::string_view text, size_t step) {
  Hash hash(algorithm);
  for (size_t i = 0; i < text.size(); i += step) {
    // The last piece is cut to what remains: "abc" with step 7 is one update of 3 bytes.
    if (!hash.Update(text.data() + i, std::min(step, text.size() - i)).ok()) return "update failed";
  }
  Result<std::vector<uint8_t>> digest = hash.Finish();
  return digest.ok() ? hex(*digest) : digest.error().message();
}

// Test vectors of RFC 1321 and FIPS 180-4.
TEST(HashTest, KnownDigestsWhateverTheUpdateSizes) {
  const std::string million(1000000, 'a');
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    DigestAlgorithm algorithm;
    std::string text;
    const char* digest;
  } cases[] = {
      {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {DigestAlgorithm::MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {DigestAlgorithm::MD5, million, "7707d6ae4e027c70eea2a935c2296f21"},
      {DigestAlgorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::SHA256, twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestAlgorithm::SHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DigestAlgorithm::SHA512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
       "1a538327af927da3e"},
      {DigestAlgorithm::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e2a9ac94fa54ca49f"},
      {DigestAlgorithm::SHA512, million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2"
       "e4eadb217ad8cc09b"},
  };
  for (const Case& c : cases) {
    // 7 does not divide a 64-byte block, so bytes must be carried from one update to the next; 64
    // is a whole block for MD5 and SHA-256 but half of one for SHA-512.
    for (size_t step : {size_t{1}, size_t{7}, size_t{64}, size_t{65536}}) {
      // The long text would need a million calls here; step 7 still feeds it in small pieces.
      if (step == 1 && c.text.size() > 1000) continue;
      EXPECT_EQ(digestOf(c.algorithm, c.text, step), c.digest)
          << DigestAlgorithmName(c.algorithm) << " of " << c.text.substr(0, 20) << " step " << step;
    }
  }
}

TEST(HashTest, SpentAfterFinish) {
  for (DigestAlgorithm algorithm : {DigestAlgorithm::MD5, DigestAlgorithm::SHA256, DigestAlgorithm::SHA512}) {
    Hash hash(algorithm);
    Result<std::vector<uint8_t>> digest = hash.Finish();
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(digest->size(), DigestBytes(algorithm));
    EXPECT_FALSE(hash.Update("a", 1).ok());
    EXPECT_FALSE(hash.Finish().ok());
  }
}

}  // namespace
}  // namespace kelto::platform
