/*
 * Checks when canContinue lets an earlier download go on from its saved state. savedAttempt gives
 * the stored progress, sameVersion a probe answer that agrees with it, and the test adds a data
 * file of matching length. Each row of the table then changes at most one of these three inputs,
 * so a wrong verdict points at a single condition.
 */
#include "downloader/run/prepare.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelto {
namespace {

constexpr char kLink[] = "http://example.test/a.bin";
constexpr char kMD5[] = "0123456789abcdef0123456789abcdef";

// An earlier attempt at kLink: 1000 bytes with ranges, an ETag and an MD5.
Progress savedAttempt() {
  Progress saved;
  saved.URL = kLink;
  saved.FileSize = 1000;
  saved.SupportsRange = true;
  // The end of a range is inclusive: 0 to 999 covers the whole 1000 bytes of FileSize.
  saved.Chunks = {{0, 999, 400}};
  saved.ETag = "\"v1\"";
  setAdvertisedDigest(saved, *makeExpectedDigest(DigestAlgorithm::MD5, kMD5, "Content-MD5"));
  return saved;
}

// Must agree with savedAttempt in size, ETag and digest, because the table expects the unchanged
// pair to continue.
probeResult sameVersion() {
  probeResult probe;
  probe.Size = 1000;
  probe.SupportsRange = true;
  probe.ETag = "\"v1\"";
  probe.Digest = *makeExpectedDigest(DigestAlgorithm::MD5, kMD5, "Content-MD5");
  return probe;
}

TEST(CanContinueTest, OnlyTheSameVersionWithItsBytesOnDiskIsContinued) {
  struct Case {
    const char* name;
    std::function<void(Progress&, probeResult&, Result<platform::FileInfo>&)> change;
    bool continues;
  };
  // Something the server no longer tells is no contradiction, but a differing value is: size -1
  // against the saved 1000 continues, 1001 does not. Range support is stricter and has to be
  // present both then and now.
  const Case cases[] = {
      {"the same file", [](Progress&, probeResult&, Result<platform::FileInfo>&) {}, true},
      {"size unknown now", [](Progress&, probeResult& p, Result<platform::FileInfo>&) { p.Size = -1; }, true},
      {"no digest now", [](Progress&, probeResult& p, Result<platform::FileInfo>&) { p.Digest = {}; }, true},
      {"another link", [](Progress& s, probeResult&, Result<platform::FileInfo>&) { s.URL += "?t=b"; }, false},
      {"another size", [](Progress&, probeResult& p, Result<platform::FileInfo>&) { p.Size = 1001; }, false},
      {"another ETag", [](Progress&, probeResult& p, Result<platform::FileInfo>&) { p.ETag = "\"v2\""; }, false},
      {"another digest",
       [](Progress&, probeResult& p, Result<platform::FileInfo>&) {
         // Has the 32 digits of an MD5, so that makeExpectedDigest yields a digest to dereference
         // and only the value differs.
         p.Digest = *makeExpectedDigest(DigestAlgorithm::MD5, "ffffffffffffffffffffffffffffffff", "Content-MD5");
       },
       false},
      {"no ranges now", [](Progress&, probeResult& p, Result<platform::FileInfo>&) { p.SupportsRange = false; }, false},
      {"no ranges then", [](Progress& s, probeResult&, Result<platform::FileInfo>&) { s.SupportsRange = false; },
       false},
      {"no ranges saved", [](Progress& s, probeResult&, Result<platform::FileInfo>&) { s.Chunks.clear(); }, false},
      {"data file missing",
       [](Progress&, probeResult&, Result<platform::FileInfo>& d) { d = Error("no such file"); }, false},
      {"data file empty",
       [](Progress&, probeResult&, Result<platform::FileInfo>& d) { d = platform::FileInfo{false, 0}; }, false},
      {"a folder there",
       [](Progress&, probeResult&, Result<platform::FileInfo>& d) { d = platform::FileInfo{true, 4096}; }, false},
  };
  for (const Case& c : cases) {
    Progress saved = savedAttempt();
    probeResult probe = sameVersion();
    Result<platform::FileInfo> data = platform::FileInfo{false, 1000};
    c.change(saved, probe, data);
    EXPECT_EQ(canContinue(saved, kLink, probe, data), c.continues) << c.name;
  }
}

}  // namespace
}  // namespace kelto
