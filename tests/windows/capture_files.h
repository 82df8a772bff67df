#pragma once

// What the tests' stand-ins for other programs (PowerShell, a file type's
// program) share: where they keep what they caught, and writing it as UTF-8.

#include <windows.h>

#include <string>

// %KELTO_CAPTURE_DIR%; empty when it is not set.
inline std::wstring CaptureDir() {
  wchar_t dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"KELTO_CAPTURE_DIR", dir, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(dir, n);
}

// Writes `text` as UTF-8 to `path`, replacing it.
inline bool WriteUtf8(const std::wstring& path, const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}
