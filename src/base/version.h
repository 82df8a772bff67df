#pragma once

// The version of Kelto 高速下载器, shown by kelto-get --version and written by
// the installer into the uninstall entry.

namespace kelto {

inline constexpr char kVersion[] = "1.0.0";

}  // namespace kelto
