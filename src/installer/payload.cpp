/*
 * Hands out the bytes of a program linked into the image by comparing the entry name with each
 * known name; a match yields a span over the array between that entry's begin and end symbols.
 */
#include "installer/payload.h"

#include "base/format.h"

// Bounds of the embedded files, laid down by payload.S at build time.
extern "C" {
// Declared as arrays, so the bare name is the symbol's address; a pointer declaration would load
// the file's first bytes as an address.
extern const unsigned char kelto_payload_app_begin[];
extern const unsigned char kelto_payload_app_end[];
extern const unsigned char kelto_payload_uninstall_begin[];
extern const unsigned char kelto_payload_uninstall_end[];
extern const unsigned char kelto_payload_nativehost_begin[];
extern const unsigned char kelto_payload_nativehost_end[];
}

namespace kelto {

Result<std::span<const unsigned char>> openPayloadEntry(std::string_view name) {
  if (name == kAppPayload) return std::span<const unsigned char>(kelto_payload_app_begin, kelto_payload_app_end);
  if (name == kUninstallerPayload) {
    return std::span<const unsigned char>(kelto_payload_uninstall_begin, kelto_payload_uninstall_end);
  }
  if (name == kNativeHostPayload) {
    return std::span<const unsigned char>(kelto_payload_nativehost_begin, kelto_payload_nativehost_end);
  }
  return Errorf("open %s: file does not exist", name);
}

}  // namespace kelto
