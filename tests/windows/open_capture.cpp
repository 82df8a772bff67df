// A stand-in for the program Windows opens a file type with, in the Wine
// tests: registered for a test's file type, it writes the arguments it was
// given (one a line) to "opened.txt" in %KELTO_CAPTURE_DIR%, so that the test
// sees what "打开文件" handed over. Exits 0.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "capture_files.h"

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring dir = CaptureDir();
  if (argv == nullptr || dir.empty()) return 3;
  std::wstring args;
  for (int i = 1; i < argc; ++i) {
    args += argv[i];
    args += L"\n";
  }
  LocalFree(argv);
  return WriteUtf8(dir + L"\\opened.txt", args) ? 0 : 6;
}
