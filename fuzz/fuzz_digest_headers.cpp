// The digest a server advertises, from any set of header lines ("Name: value",
// one a line). The first byte chooses the answer: bit 0 a GET (else a HEAD),
// bit 1 a 206 (else a 200). Whatever comes back is a well-formed digest of the
// algorithm it names, from a header the answer has and that may speak for the
// whole file; the structured-field parser meets every value too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/digest_headers.h"
#include "net/response_head.h"
#include "net/structured_field.h"

namespace {

bool isLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void checkDictionary(std::string_view value) {
  auto members = kelto::ParseDictionary(value);
  if (!members) return;
  for (const kelto::DictionaryMember& m : *members) {
    FUZZ_CHECK(!m.key.empty());
    FUZZ_CHECK((m.key[0] >= 'a' && m.key[0] <= 'z') || m.key[0] == '*');
    for (const kelto::DictionaryMember& other : *members) FUZZ_CHECK(&m == &other || m.key != other.key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace kelto;
  const AnswerTo request = (data[0] & 1) ? AnswerTo::Get : AnswerTo::Head;
  ResponseHead answer;
  answer.statusCode = (data[0] & 2) ? 206 : 200;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    answer.headers.Add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    checkDictionary(line.substr(colon + 1));
  }

  HeaderDigest md5 = md5FromHeaders(answer.headers);
  if (md5.md5.empty()) {
    FUZZ_CHECK(md5.source.empty());
  } else {
    FUZZ_CHECK(isHex32(md5.md5) && isLowerHex(md5.md5));
    FUZZ_CHECK(md5.source == "Content-MD5" || md5.source == "X-Checksum-Md5" ||
               md5.source == "X-Amz-Meta-Md5chksum" || md5.source == "X-Goog-Hash" || md5.source == "ETag");
    FUZZ_CHECK(answer.headers.Find(md5.source) != nullptr);
  }

  // Content-MD5 on a 206 is the digest of the part sent, never the file's.
  const bool partMd5 = md5.source == "Content-MD5" && answer.statusCode == 206;
  ExpectedDigest d = advertisedDigest(answer, request);
  if (d.empty()) {
    FUZZ_CHECK(d.source.empty());
    FUZZ_CHECK(md5.md5.empty() || partMd5);  // a file's MD5 header never goes unused
    return 0;
  }
  FUZZ_CHECK(isHexDigest(d.hex, d.algorithm) && isLowerHex(d.hex));
  FUZZ_CHECK(answer.headers.Find(d.source) != nullptr);
  if (d.source == "Content-Digest") FUZZ_CHECK(request == AnswerTo::Get && answer.statusCode == 200);
  if (d.algorithm == DigestAlgorithm::MD5) {
    FUZZ_CHECK(d.source != "Content-MD5" || answer.statusCode == 200);
    if (!partMd5) {
      FUZZ_CHECK(d.source == md5.source || d.source == "Digest");
      if (!md5.md5.empty() && md5.source != "ETag") FUZZ_CHECK(d.hex == md5.md5);
    }
  } else {
    FUZZ_CHECK(d.source == "Repr-Digest" || d.source == "Content-Digest" || d.source == "Digest");
  }
  return 0;
}
