#include "platform/window_front.h"

#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

// user32 is looked up at run time, as for message boxes, so that programs
// without a window do not load it.
struct User32 {
  HWND(WINAPI* findWindow)(LPCWSTR, LPCWSTR) = nullptr;
  BOOL(WINAPI* isIconic)(HWND) = nullptr;
  BOOL(WINAPI* showWindow)(HWND, int) = nullptr;
  BOOL(WINAPI* setForegroundWindow)(HWND) = nullptr;
};

template <typename F>
void lookUp(HMODULE module, const char* name, F& fn) {
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool BringWindowToFront(const std::string& title) {
  HMODULE module = LoadLibraryW(L"user32.dll");
  if (!module) return false;
  User32 user32;
  lookUp(module, "FindWindowW", user32.findWindow);
  lookUp(module, "IsIconic", user32.isIconic);
  lookUp(module, "ShowWindow", user32.showWindow);
  lookUp(module, "SetForegroundWindow", user32.setForegroundWindow);
  if (!user32.findWindow || !user32.isIconic || !user32.showWindow || !user32.setForegroundWindow) return false;
  HWND window = user32.findWindow(nullptr, WideFromUtf8(title).c_str());
  if (!window) return false;
  user32.showWindow(window, user32.isIconic(window) ? SW_RESTORE : SW_SHOW);
  // Allowed: the process the user just started may hand the foreground on.
  user32.setForegroundWindow(window);
  return true;
}

}  // namespace kelto::platform
