/*
 * Feeds known messages to the incremental MD5 in pieces of several sizes, expects the same digest
 * each time, and checks that a finished object refuses more work.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelto::platform {
namespace {

std::string hex(const Md5::Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // The high half comes first, so 0x90 is written as "90" and a byte below 16 keeps its leading
    // zero.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string md5Of(std::string_view text, size_t step) {
  Md5 md5;
  for (size_t i = 0; i < text.size(); i += step) {
    // The 80-digit text with step 64 arrives as 64 and then 16 bytes; an empty text never gets
    // here and is hashed by Finish alone.
    if (!md5.Update(text.data() + i, std::min(step, text.size() - i)).ok()) return "update failed";
  }
  Result<Md5::Digest> digest = md5.Finish();
  return digest.ok() ? hex(*digest) : digest.error().message();
}

TEST(Md5Test, KnownDigestsWhateverTheUpdateSizes) {
  struct Case {
    std::string text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t{1}, size_t{7}, size_t{64}, size_t{65536}}) {
      // One call per byte is left to the short texts; the long one starts at step 7.
      if (step == 1 && c.text.size() > 1000) continue;
      EXPECT_EQ(md5Of(c.text, step), c.md5) << c.text.substr(0, 20) << " step " << step;
    }
  }
}

TEST(Md5Test, SpentAfterFinish) {
  Md5 md5;
  // Finishing without any data is valid, so the two failures below come from the object being
  // spent, not from it being empty.
  ASSERT_TRUE(md5.Finish().ok());
  EXPECT_FALSE(md5.Update("a", 1).ok());
  EXPECT_FALSE(md5.Finish().ok());
}

}  // namespace
}  // namespace kelto::platform
