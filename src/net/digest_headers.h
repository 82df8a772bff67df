#pragma once

// The digest of the whole file that a server advertises in the headers of an
// answer. Names of headers are matched in any letter case.

#include <string>

#include "net/expected_digest.h"
#include "net/response_head.h"

namespace kelto {

struct HeaderDigest {
  std::string md5;     // lower-case hex, empty when none was found
  std::string source;  // the header it came from, empty when none
};

// The first MD5 found in, in this order: Content-MD5 (base64),
// X-Checksum-Md5, X-Amz-Meta-Md5chksum (hex), X-Goog-Hash (its md5= piece,
// base64), ETag (a plain 32-digit hex tag). Only the first value of each header
// is looked at.
HeaderDigest md5FromHeaders(const Headers& headers);

// The strongest digest of the whole file that `answer` advertises: SHA-512,
// else SHA-256, else MD5. SHA-512 and SHA-256 come from, the first that has
// one winning:
//   - Repr-Digest (RFC 9530; "sha-256=:base64:, sha-512=:base64:"): the digest
//     of the representation, the whole file whatever part the answer carries;
//   - Content-Digest (RFC 9530): the digest of the answer's own body, which is
//     the whole file only in a 200 answer to a GET whose body is not encoded
//     (no Content-Encoding, or "identity"). The body of a 206 is one part, a
//     HEAD answer has none, and an encoded body is not the bytes stored, so
//     in those answers it is ignored;
//   - Digest (RFC 3230; "SHA-256=base64, MD5=base64", names in any case): the
//     digest of the whole instance, even in a 206.
// MD5 comes from the headers of md5FromHeaders in their order, except that
// an MD5 in Digest is taken before a guess from the ETag, and that
// Content-MD5, the digest of the answer's body, counts only in a 200: in a
// 206 it is the digest of the part sent.
// Every line of Repr-Digest, Content-Digest and Digest counts (a field given
// twice is one list); a malformed field, a digest of the wrong length and
// other algorithms are ignored. Returns an empty digest when there is none.
enum class AnswerTo { Head, Get };
ExpectedDigest advertisedDigest(const ResponseHead& answer, AnswerTo request);

}  // namespace kelto
