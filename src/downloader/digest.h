#pragma once

// MD5 digests: the one a server advertises in its answer headers, and the one
// of a file on disk. Digests travel as 32 lower-case hexadecimal digits.

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/response_head.h"

namespace kelto {

struct HeaderDigest {
  std::string md5;     // lower-case hex, empty when none was found
  std::string source;  // the header it came from, empty when none
};

// The first digest found in, in this order: Content-MD5 (base64),
// X-Checksum-Md5, X-Amz-Meta-Md5chksum (hex), X-Goog-Hash (its md5= piece,
// base64), ETag (a plain 32-digit hex tag). Only the first value of each header
// is looked at.
HeaderDigest md5FromHeaders(const Headers& headers);

// Exactly 32 characters, each 0-9, a-f or A-F.
bool isHex32(std::string_view text);

// MD5 of the whole file, read sequentially 1 MiB at a time; the open or read
// error otherwise.
Result<std::string> fileMD5(const std::string& path);

}  // namespace kelto
