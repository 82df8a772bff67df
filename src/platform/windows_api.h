#pragma once

// Helpers shared by the Windows files of this folder. Windows builds only;
// nothing outside platform/ includes this header.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// The system's text for an error code (GetLastError, LSTATUS), trimmed of its
// line break and final full stop; "error <code>" when the system has none.
std::string SystemMessage(DWORD code);

// "<op> <path>: <system message>", the wording of the POSIX files.
Error SystemError(std::string_view op, std::string_view path, DWORD code);

// An environment variable as UTF-8; empty when it is not set.
std::string EnvironmentText(const wchar_t* name);

// A known folder (FOLDERID_Desktop…) as UTF-8; `name` goes into the error.
Result<std::string> KnownFolderPath(const GUID& id, std::string_view name);

// A kernel handle closed when the object goes away.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kelto::platform
