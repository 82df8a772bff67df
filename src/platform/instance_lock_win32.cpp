#include "platform/instance_lock.h"

#include <cstdio>

#include "base/strings.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

// A mutex name of the session's namespace for `folder`; the folder's path
// cannot be the name itself (a backslash would be taken for a namespace).
std::wstring mutexName(const std::string& folder) {
  const uint64_t hash = Fnv1a64(ToLowerAscii(folder));  // the path as Windows compares it
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\KeltoDownloader-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

Result<InstanceLock> InstanceLock::Take(const std::string& folder) {
  // The first process creates the mutex; it exists for as long as a handle
  // to it is open, so its existence is the lock.
  HANDLE h = CreateMutexW(nullptr, FALSE, mutexName(folder).c_str());
  if (h == nullptr) return SystemError("CreateMutex", folder, GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return InstanceLock();
  }
  return InstanceLock(reinterpret_cast<intptr_t>(h));
}

void InstanceLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace kelto::platform
