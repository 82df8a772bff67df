// A stand-in for powershell.exe in the Wine tests, whose PowerShell is a stub
// that ignores its script. Placed beside the installer or the uninstaller, it
// is found before the system's copy; it keeps a copy of the script given after
// "-File", named like the script, and its arguments one per line in the same
// name plus ".args", in the folder %KELTO_CAPTURE_DIR%. Exits 0, as PowerShell
// does after a script that ran through.

#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"KELTO_CAPTURE_DIR", dir, MAX_PATH);
  if (argv == nullptr || n == 0 || n >= MAX_PATH) return 3;

  std::wstring script;
  std::wstring args;
  for (int i = 1; i < argc; ++i) {
    args += argv[i];
    args += L"\n";
    if (std::wstring(argv[i]) == L"-File" && i + 1 < argc) script = argv[i + 1];
  }
  if (script.empty()) return 4;
  std::wstring name = script.substr(script.find_last_of(L"\\/") + 1);
  std::wstring target = std::wstring(dir) + L"\\" + name;
  if (!CopyFileW(script.c_str(), target.c_str(), FALSE)) return 5;

  int size = WideCharToMultiByte(CP_UTF8, 0, args.c_str(), static_cast<int>(args.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, args.c_str(), static_cast<int>(args.size()), utf8.data(), size, nullptr, nullptr);
  HANDLE f = CreateFileW((target + L".args").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 6;
  DWORD written = 0;
  WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
  LocalFree(argv);
  return 0;
}
