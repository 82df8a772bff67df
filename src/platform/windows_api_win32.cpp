/*
 * Wraps Windows calls so that callers get UTF-8 strings and Results. Text is fetched as UTF-16 and
 * converted last, and buffers the system allocated are released before returning. SystemError and
 * KnownFolderPath both take their wording from SystemMessage.
 */
#include "platform/windows_api.h"

#include <vector>

#include "base/format.h"
#include "platform/wide_text.h"

#include <shlobj.h>

namespace kelto::platform {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer. Inserts are
  // ignored because no arguments are passed for placeholders such as %1.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  // U+3002 is the ideographic full stop of Chinese and Japanese messages.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'\x3002')) {
    text.pop_back();
  }
  if (text.empty()) return Format("error %d", static_cast<uint32_t>(code));
  return Utf8FromWide(text);
}

Error SystemError(std::string_view op, std::string_view path, DWORD code) {
  return Errorf("%s %s: %s", op, path, SystemMessage(code));
}

std::string EnvironmentText(const wchar_t* name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // On success n leaves out the terminating zero, so it is below the buffer size. A value of 300
    // characters first yields 301, and the second round fits.
    if (n < buffer.size()) return Utf8FromWide(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

Result<std::string> KnownFolderPath(const GUID& id, std::string_view name) {
  wchar_t* path = nullptr;
  // KF_FLAG_DONT_VERIFY: the folder's name is wanted even when it does not exist yet.
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::string text;
  if (SUCCEEDED(hr) && path) text = Utf8FromWide(path);
  // Has to run on failure too; a null pointer is accepted.
  CoTaskMemFree(path);
  if (FAILED(hr)) return Errorf("known folder %s: %s", name, SystemMessage(static_cast<DWORD>(hr)));
  if (text.empty()) return Errorf("known folder %s: empty path", name);
  return text;
}

}  // namespace kelto::platform
