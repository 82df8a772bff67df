/*
 * Reads a registry value as text through the platform's own Get, passing on its errors and
 * refusing numbers.
 */
#include "platform/registry.h"

#include "base/format.h"

namespace kelto::platform {

Result<std::string> RegistryKey::GetString(std::string_view name) const {
  Result<RegistryValue> value = Get(name);
  if (!value.ok()) return value.error();
  if (value->type == RegistryType::Dword) return Errorf("registry value %s of %s: not a text", name, path_);
  return value->text;
}

}  // namespace kelto::platform
