#pragma once

// The programs the installer carries in its own image, each one complete
// gzip file, opened by entry name. The bytes are part of the loaded image:
// opening an entry copies nothing.

#include <span>
#include <string_view>

#include "base/error.h"

namespace kelto {

inline constexpr char kAppPayload[] = "payload/app.exe.gz";
inline constexpr char kUninstallerPayload[] = "payload/uninstall.exe.gz";
inline constexpr char kNativeHostPayload[] = "payload/nativehost.exe.gz";

// The gzip bytes of the entry `name`; an error for any other name.
Result<std::span<const unsigned char>> openPayloadEntry(std::string_view name);

}  // namespace kelto
