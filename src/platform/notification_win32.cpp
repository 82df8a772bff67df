/*
 * Shows notes as balloons of one notification-area icon. The first Show creates a hidden window,
 * adds the icon to it and keeps the window in window_; later calls find window_ set and go
 * straight to replacing the balloon's text. The destructor takes the icon away and then the
 * window. The user32 functions come from a table that is filled once and shared by the notifiers
 * of the process.
 */
#include "platform/notification.h"

// windows.h first: shellapi.h needs its definitions.
#include "platform/windows_api.h"

#include <shellapi.h>

#include <algorithm>

#include "platform/wide_text.h"

namespace kelto::platform {
namespace {

// user32 is looked up at run time, as for message boxes, so that programs
// without a window do not load it.
struct User32 {
  ATOM(WINAPI* registerClass)(const WNDCLASSW*) = nullptr;
  HWND(WINAPI* createWindow)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) = nullptr;
  BOOL(WINAPI* destroyWindow)(HWND) = nullptr;
  LRESULT(WINAPI* defWindowProc)(HWND, UINT, WPARAM, LPARAM) = nullptr;
  HICON(WINAPI* loadIcon)(HINSTANCE, LPCWSTR) = nullptr;

  bool load() {
    HMODULE module = LoadLibraryW(L"user32.dll");
    if (!module) return false;
    find(module, "RegisterClassW", registerClass);
    find(module, "CreateWindowExW", createWindow);
    find(module, "DestroyWindow", destroyWindow);
    find(module, "DefWindowProcW", defWindowProc);
    find(module, "LoadIconW", loadIcon);
    return registerClass && createWindow && destroyWindow && defWindowProc && loadIcon;
  }
  template <typename F>
  static void find(HMODULE module, const char* name, F& fn) {
    // F is deduced from the member passed in, so the address gets that member's signature; a name
    // the library does not export gives null.
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
};

// The static initializers run once, at the first call, even with several threads; a failed load is
// not tried again.
User32& user32() {
  static User32 api;
  static const bool loaded = api.load();
  (void)loaded;
  return api;
}

// The shell knows the icon by its window and this number together, so adding, modifying and
// deleting must use the same one.
constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"KeltoDownloaderNotifier";

// A window class must name a procedure. The icon is added without NIF_MESSAGE, so clicks on it are
// not reported here.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return user32().defWindowProc(window, message, w, l);
}

// `text` in at most `size` - 1 UTF-16 units, cut between characters.
void copyInto(wchar_t* out, size_t size, const std::string& text) {
  std::wstring wide = WideFromUtf8(text);
  size_t n = std::min(wide.size(), size - 1);
  // With a `size` of 64 and 70 units of text, n starts at 63; if unit 62 is the first half of a
  // pair, n drops to 62.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;  // no half a pair
  std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = L'\0';
}

}  // namespace

Notifier::Notifier(std::string appName) : appName_(std::move(appName)) {}

Notifier::~Notifier() {
  if (!window_) return;
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = reinterpret_cast<HWND>(window_);
  icon.uID = kIconId;
  // The icon goes first, while the window that identifies it still exists.
  Shell_NotifyIconW(NIM_DELETE, &icon);
  user32().destroyWindow(reinterpret_cast<HWND>(window_));
}

void Notifier::Show(const std::string& title, const std::string& body) {
  User32& api = user32();
  if (!api.createWindow) return;
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.uID = kIconId;
  bool added = window_ != 0;
  if (!added) {
    // The icon belongs to a hidden message-only window of this thread.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // The result is not looked at: a second notifier finds the class registered already, and
    // createWindow succeeds with it all the same.
    api.registerClass(&windowClass);
    HWND window = api.createWindow(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) return;
    // Stored before the icon is added, so that the destructor destroys the window even if adding
    // fails.
    window_ = reinterpret_cast<intptr_t>(window);
    icon.hWnd = window;
    icon.uFlags = NIF_ICON | NIF_TIP;
    // The program's own icon (resource 1), else the system's.
    icon.hIcon = api.loadIcon(instance, MAKEINTRESOURCEW(1));
    if (!icon.hIcon) icon.hIcon = api.loadIcon(nullptr, MAKEINTRESOURCEW(32516));  // IDI_INFORMATION
    copyInto(icon.szTip, sizeof icon.szTip / sizeof icon.szTip[0], appName_);
    if (!Shell_NotifyIconW(NIM_ADD, &icon)) return;  // no notification area: nothing to show on
  }
  icon.hWnd = reinterpret_cast<HWND>(window_);
  // Only the balloon is marked as valid, so the icon and tip set at the first note stay as they
  // are.
  icon.uFlags = NIF_INFO;
  icon.dwInfoFlags = NIIF_INFO;
  copyInto(icon.szInfoTitle, sizeof icon.szInfoTitle / sizeof icon.szInfoTitle[0], title);
  copyInto(icon.szInfo, sizeof icon.szInfo / sizeof icon.szInfo[0], body);
  Shell_NotifyIconW(NIM_MODIFY, &icon);
}

}  // namespace kelto::platform
