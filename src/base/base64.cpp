#include "base/base64.h"

#include "base/base64_groups.h"
#include "base/format.h"

namespace kelto {
namespace {

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

Error illegalAt(size_t offset) { return Errorf("illegal base64 data at input byte %d", offset); }

}  // namespace

// The form is checked here, where the libraries' decoders are lenient (OpenSSL
// reads "=" anywhere as zero bits and skips blanks); the decoding is theirs.
Result<std::string> DecodeBase64(std::string_view text) {
  std::string groups;
  groups.reserve(text.size());
  size_t pads = 0;  // "=" characters seen
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding may only follow two or three characters of a group.
      if (groups.size() % 4 < 2) return illegalAt(i);
      ++pads;
    } else if (pads > 0 || !inAlphabet(c)) {
      // Nothing may follow the padding, not even another group.
      return illegalAt(i);
    }
    groups += c;
  }
  if (groups.size() % 4 != 0) return illegalAt(text.size());
  return DecodeBase64Groups(groups);
}

}  // namespace kelto
