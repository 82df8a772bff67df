// A stand-in for powershell.exe in the Wine tests, whose PowerShell is a stub
// that ignores its script. Placed beside the installer or the uninstaller, it
// is found before the system's copy; it keeps a copy of the script given after
// "-File", named like the script, and its arguments one per line in the same
// name plus ".args", in the folder %KELTO_CAPTURE_DIR%. Exits 0, as PowerShell
// does after a script that ran through.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "capture_files.h"

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring dir = CaptureDir();
  if (argv == nullptr || dir.empty()) return 3;

  std::wstring script;
  std::wstring args;
  for (int i = 1; i < argc; ++i) {
    args += argv[i];
    args += L"\n";
    if (std::wstring(argv[i]) == L"-File" && i + 1 < argc) script = argv[i + 1];
  }
  if (script.empty()) return 4;
  std::wstring name = script.substr(script.find_last_of(L"\\/") + 1);
  std::wstring target = dir + L"\\" + name;
  if (!CopyFileW(script.c_str(), target.c_str(), FALSE)) return 5;
  if (!WriteUtf8(target + L".args", args)) return 6;
  LocalFree(argv);
  return 0;
}
