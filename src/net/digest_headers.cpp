#include "net/digest_headers.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/strings.h"
#include "net/structured_field.h"

namespace kelto {
namespace {

// Hex form of a base64 text that decodes to exactly `bytes` bytes; empty otherwise.
std::string hexOfBase64(std::string_view text, size_t bytes) {
  Result<std::string> raw = DecodeBase64(text);
  if (!raw || raw->size() != bytes) return {};
  return hexOfBytes(*raw);
}

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Every line of a list-based field, joined as one list.
std::string joinedLines(const Headers& headers, std::string_view name) {
  std::string joined;
  for (const std::string& line : headers.Values(name)) {
    if (!joined.empty()) joined += ',';
    joined += line;
  }
  return joined;
}

// The MD5 headers that state a digest outright, in their order. Content-MD5
// is the digest of the answer's body (RFC 1864): the file's only when the
// body is the whole file.
HeaderDigest explicitMd5(const Headers& headers, bool wholeBody) {
  if (const std::string* v = headers.Find("Content-MD5"); v != nullptr && wholeBody) {
    std::string md5 = hexOfBase64(TrimAsciiSpace(*v), 16);
    if (!md5.empty()) return {md5, "Content-MD5"};
  }
  for (const char* name : {"X-Checksum-Md5", "X-Amz-Meta-Md5chksum"}) {
    if (const std::string* v = headers.Find(name)) {
      std::string md5 = ToLowerAscii(TrimAsciiSpace(*v));
      if (isHex32(md5)) return {md5, name};
    }
  }
  if (const std::string* v = headers.Find("X-Goog-Hash")) {
    for (std::string_view piece : Split(*v, ',')) {
      piece = TrimAsciiSpace(piece);
      if (!piece.starts_with("md5=")) continue;
      std::string md5 = hexOfBase64(piece.substr(4), 16);
      if (!md5.empty()) return {md5, "X-Goog-Hash"};
    }
  }
  return {};
}

// An ETag of 32 hex digits is taken for the MD5 of the file, as many servers
// and stores make it.
HeaderDigest md5FromETag(const Headers& headers) {
  if (const std::string* v = headers.Find("ETag")) {
    std::string_view tag = trimQuotes(*v);
    if (isHex32(tag)) return {ToLowerAscii(tag), ExpectedDigest::kETagSource};
  }
  return {};
}

// The digests of one answer, per header, read once.
class AnswerDigests {
 public:
  AnswerDigests(const ResponseHead& answer, AnswerTo request)
      : headers_(answer.headers), wholeBody_(answer.statusCode == 200) {
    repr_ = dictionary("Repr-Digest");
    const std::string encoding = ToLowerAscii(TrimAsciiSpace(answer.headers.Get("Content-Encoding")));
    if (request == AnswerTo::Get && answer.statusCode == 200 && (encoding.empty() || encoding == "identity")) {
      content_ = dictionary("Content-Digest");
    }
  }

  // The digest of `algorithm` from the RFC 9530 fields and Digest, in that
  // order of preference; empty when none of them has one.
  ExpectedDigest sha(DigestAlgorithm algorithm) const {
    const std::string key = ToLowerAscii(DigestAlgorithmName(algorithm));  // "sha-256"
    for (const auto& [members, source] : {std::pair{&repr_, "Repr-Digest"}, std::pair{&content_, "Content-Digest"}}) {
      for (const DictionaryMember& m : *members) {
        if (m.key == key && m.bytes && m.bytes->size() == DigestBytes(algorithm)) {
          return {algorithm, hexOfBytes(*m.bytes), source};
        }
      }
    }
    return fromDigestField(algorithm);
  }

  ExpectedDigest md5() const {
    HeaderDigest d = explicitMd5(headers_, wholeBody_);
    if (!d.md5.empty()) return {DigestAlgorithm::MD5, d.md5, d.source};
    if (ExpectedDigest listed = fromDigestField(DigestAlgorithm::MD5); !listed.empty()) return listed;
    d = md5FromETag(headers_);
    return {DigestAlgorithm::MD5, d.md5, d.source};
  }

 private:
  std::vector<DictionaryMember> dictionary(std::string_view name) const {
    if (!headers_.Find(name)) return {};
    return ParseDictionary(joinedLines(headers_, name)).value_or(std::vector<DictionaryMember>{});
  }

  // RFC 3230: "Digest: SHA-256=<base64>, MD5=<base64>"; the first well-formed
  // entry of the algorithm wins.
  ExpectedDigest fromDigestField(DigestAlgorithm algorithm) const {
    const std::string list = joinedLines(headers_, "Digest");
    for (std::string_view entry : Split(list, ',')) {
      entry = TrimAsciiSpace(entry);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos || !EqualFoldAscii(TrimAsciiSpace(entry.substr(0, eq)), DigestAlgorithmName(algorithm))) {
        continue;
      }
      std::string hex = hexOfBase64(TrimAsciiSpace(entry.substr(eq + 1)), DigestBytes(algorithm));
      if (!hex.empty()) return {algorithm, hex, "Digest"};
    }
    return {};
  }

  const Headers& headers_;
  // A 200 (or a HEAD answered as a GET would be with 200) carries the whole
  // file; a 206 one part of it.
  bool wholeBody_;
  std::vector<DictionaryMember> repr_;
  std::vector<DictionaryMember> content_;
};

}  // namespace

HeaderDigest md5FromHeaders(const Headers& headers) {
  HeaderDigest d = explicitMd5(headers, true);
  return d.md5.empty() ? md5FromETag(headers) : d;
}

ExpectedDigest advertisedDigest(const ResponseHead& answer, AnswerTo request) {
  AnswerDigests digests(answer, request);
  for (DigestAlgorithm algorithm : {DigestAlgorithm::SHA512, DigestAlgorithm::SHA256}) {
    if (ExpectedDigest d = digests.sha(algorithm); !d.empty()) return d;
  }
  return digests.md5();
}

}  // namespace kelto
