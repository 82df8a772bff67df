#include "platform/message_box.h"

#include <cstdio>
#include <string>

#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Looked up by name at the first box, so that a program that never shows one
// does not load user32.dll. The library stays loaded for the process's life.
MessageBoxFn messageBoxFunction() {
  static const MessageBoxFn fn = [] {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    return user32 ? reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")))
                  : nullptr;
  }();
  return fn;
}

// UTF-16 for the system; nothing for a text with a zero character in it,
// which the system would cut short.
bool toWide(std::string_view text, std::wstring& out) {
  if (text.find('\0') != std::string_view::npos) return false;
  out = WideFromUtf8(text);
  return true;
}

}  // namespace

int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  bool question = (flags & 0xF) == kMbYesNo;
  MessageBoxFn fn = messageBoxFunction();
  if (!fn) {
    // No window station to show a box on: say it where it can be read and
    // take the cautious answer.
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return question ? kIdNo : kIdOk;
  }
  std::wstring wideText;
  std::wstring wideCaption;
  bool hasText = toWide(text, wideText);
  bool hasCaption = toWide(caption, wideCaption);
  int answer = fn(nullptr, hasText ? wideText.c_str() : nullptr, hasCaption ? wideCaption.c_str() : nullptr, flags);
  if (answer == 0) return question ? kIdNo : kIdOk;  // the box could not be shown
  return answer;
}

}  // namespace kelto::platform
