/*
 * Decodes checked base64 groups with OpenSSL's EVP_DecodeBlock, then cuts off the bytes that stand
 * for padding.
 */
#include "base/base64_groups.h"

#include <openssl/evp.h>

#include <climits>

namespace kelto {

Result<std::string> DecodeBase64Groups(std::string_view groups) {
  if (groups.empty()) return std::string();
  // EVP_DecodeBlock takes its length as an int.
  if (groups.size() > INT_MAX) return Error("base64 text too long");
  std::string out(groups.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(groups.data()), static_cast<int>(groups.size()));
  if (n < 0) return Error("illegal base64 data");
  // EVP_DecodeBlock decodes the padding as zero bits of whole groups.
  size_t pads = groups.size() - groups.find_last_not_of('=') - 1;
  // For "TQ==", n is 3 and pads is 2, so one byte, "M", stays.
  out.resize(static_cast<size_t>(n) - pads);
  return out;
}

}  // namespace kelto
