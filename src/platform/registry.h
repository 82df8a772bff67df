#pragma once

// The current user's registry hive (HKEY_CURRENT_USER) with the three value
// types the installer uses. On Windows it is the registry itself; here it is a
// file-backed store in the user's configuration folder, each change written
// atomically under a lock, so that an installer and an uninstaller never see
// half a store. Key paths use backslashes ("Software\Microsoft\..."); key and
// value names are matched without regard to ASCII letter case, as Windows does.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

enum class RegistryType : uint32_t {
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ (variables are never expanded here)
  Dword = 4,         // REG_DWORD
};

struct RegistryValue {
  std::string name;
  RegistryType type = RegistryType::String;
  std::string text;     // String and ExpandString, UTF-8
  uint32_t number = 0;  // Dword

  static RegistryValue String(std::string name, std::string text) {
    return {std::move(name), RegistryType::String, std::move(text), 0};
  }
  static RegistryValue Dword(std::string name, uint32_t number) {
    return {std::move(name), RegistryType::Dword, {}, number};
  }

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// A key of the current user's hive. The handle holds only the key's path: every
// call reads or changes the store afresh.
class RegistryKey {
 public:
  // Creates the key, or opens it when it exists, for writing values.
  static Result<RegistryKey> Create(std::string_view path);
  // Opens an existing key for reading values; an error when it does not exist.
  static Result<RegistryKey> Open(std::string_view path);

  // Adds the value or replaces the one of the same name.
  Result<void> Set(const RegistryValue& value);
  // The value called `name`; an error when the key or the value is missing.
  Result<RegistryValue> Get(std::string_view name) const;
  // A REG_SZ or REG_EXPAND_SZ value's text as stored; an error for other types.
  Result<std::string> GetString(std::string_view name) const;

  const std::string& path() const { return path_; }

 private:
  explicit RegistryKey(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Deletes the key with its values; an error when it does not exist.
Result<void> DeleteRegistryKey(std::string_view path);

}  // namespace kelto::platform
