/*
 * Carries out the registry calls on HKEY_CURRENT_USER through the wide Win32 functions. Each
 * RegistryKey method that needs the system opens the key by its path, does one operation and lets
 * OpenKey close it, so no system handle outlives a call. Names and texts are turned from UTF-8 to
 * UTF-16 on the way in and texts back on the way out; failed status codes become errors that name
 * the key or value.
 */
#include "platform/registry.h"

#include <cstring>
#include <vector>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

// An open key of the current user's hive, closed on every way out.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  // Two copies would close the same key twice.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  // For a Win32 call to fill in. Use it once per object: a second open would overwrite the first
  // key without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Registry functions return their status and do not report it through GetLastError, so it is
// passed in here.
Error keyError(std::string_view path, LSTATUS status) {
  return Errorf("registry key %s: %s", path, SystemMessage(static_cast<DWORD>(status)));
}

Error valueError(std::string_view name, std::string_view path, LSTATUS status) {
  return Errorf("registry value %s of %s: %s", name, path, SystemMessage(static_cast<DWORD>(status)));
}

// Never creates the key. `access` holds just the right the caller needs, so reading works on a key
// that may not be written.
Result<void> openKey(std::string_view path, REGSAM access, OpenKey& key) {
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str(), 0, access, key.out());
  if (status != ERROR_SUCCESS) return keyError(path, status);
  return {};
}

}  // namespace

// Missing parent keys are created along the way, and an existing key keeps its values.
// REG_OPTION_NON_VOLATILE makes a new key outlast a restart.
Result<RegistryKey> RegistryKey::Create(std::string_view path) {
  OpenKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return keyError(path, status);
  return RegistryKey(std::string(path));
}

// The key is opened only to prove that it exists and can be read; the handle is closed again on
// return.
Result<RegistryKey> RegistryKey::Open(std::string_view path) {
  OpenKey key;
  if (Result<void> opened = openKey(path, KEY_QUERY_VALUE, key); !opened.ok()) return opened.error();
  return RegistryKey(std::string(path));
}

Result<void> RegistryKey::Set(const RegistryValue& value) {
  // Opening, not creating: a key deleted since it was opened stays deleted.
  OpenKey key;
  if (Result<void> opened = openKey(path_, KEY_SET_VALUE, key); !opened.ok()) return opened.error();
  std::wstring name = WideFromUtf8(value.name);
  LSTATUS status;
  if (value.type == RegistryType::Dword) {
    // REG_DWORD data is little-endian: 0x12345678 is stored as 78 56 34 12, and Get joins the
    // bytes in the same order.
    const BYTE bytes[4] = {static_cast<BYTE>(value.number), static_cast<BYTE>(value.number >> 8),
                           static_cast<BYTE>(value.number >> 16), static_cast<BYTE>(value.number >> 24)};
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, bytes, sizeof bytes);
  } else {
    // For "abc" the size passed is (3 + 1) * 2 = 8 bytes.
    std::wstring text = WideFromUtf8(value.text);
    DWORD type = value.type == RegistryType::ExpandString ? REG_EXPAND_SZ : REG_SZ;
    // UTF-16 with its terminating zero, which the size counts.
    status = RegSetValueExW(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  if (status != ERROR_SUCCESS) return valueError(value.name, path_, status);
  return {};
}

Result<RegistryValue> RegistryKey::Get(std::string_view name) const {
  OpenKey key;
  if (Result<void> opened = openKey(path_, KEY_QUERY_VALUE, key); !opened.ok()) return opened.error();
  std::wstring wideName = WideFromUtf8(name);
  std::vector<BYTE> data(256);
  DWORD type = 0;
  LSTATUS status;
  for (;;) {
    // `size` goes in as the room available and comes back as the bytes used or needed, so it must
    // be set anew each round.
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // The value may grow between two calls, so one retry need not be enough. Doubling makes sure
      // the buffer grows even when the reported size is no larger.
      data.resize(size > data.size() ? size : data.size() * 2);
      continue;
    }
    // Cuts the buffer to the bytes received; the checks below rely on data.size() being the
    // value's length.
    if (status == ERROR_SUCCESS) data.resize(size);
    break;
  }
  if (status != ERROR_SUCCESS) return valueError(name, path_, status);

  RegistryValue value;
  value.name = std::string(name);
  switch (type) {
    case REG_DWORD:
      // The type is only a label on the stored bytes and does not guarantee their number.
      if (data.size() != 4) return Errorf("registry value %s of %s: malformed number", name, path_);
      value.type = RegistryType::Dword;
      // Each byte is widened before the shift, as a plain BYTE becomes a signed int, which a shift
      // by 24 could overflow.
      value.number = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
      return value;
    case REG_SZ:
    case REG_EXPAND_SZ: {
      value.type = type == REG_SZ ? RegistryType::String : RegistryType::ExpandString;
      // Stored texts need not end with a zero, or may carry several; the
      // text ends at the first one. Variables are never expanded.
      std::wstring text(data.size() / sizeof(wchar_t), L'\0');
      // Whole characters only: 7 bytes give 3, and the odd byte is left out.
      if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
      size_t end = text.find(L'\0');
      if (end != std::wstring::npos) text.resize(end);
      value.text = Utf8FromWide(text);
      return value;
    }
    default:
      return Errorf("registry value %s of %s: unsupported type %d", name, path_, static_cast<uint32_t>(type));
  }
}

// Subkeys go as well, with all their values; a key that does not exist gives an error.
Result<void> DeleteRegistryKey(std::string_view path) {
  LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str());
  if (status != ERROR_SUCCESS) return keyError(path, status);
  return {};
}

}  // namespace kelto::platform
