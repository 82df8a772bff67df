/*
 * Maps a whole file read-only through a file mapping object and hands the view to a move-only
 * object that unmaps it. Moving nulls the source's pointer, so a view is released once, by its
 * last owner.
 */
#include "platform/mapped_file.h"

#include <utility>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {

Result<MappedFile> MappedFile::Open(const std::string& path) {
  // Sharing read, write and delete lets other programs go on changing, renaming or deleting the
  // file.
  UniqueHandle file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return SystemError("stat", path, GetLastError());
  // Windows cannot create a mapping of an empty file, so this case gets its own message.
  if (size.QuadPart <= 0) return Errorf("mmap %s: empty file", path);
  // The view keeps the mapping and the file alive; both handles can go.
  UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return SystemError("mmap", path, GetLastError());
  // Offset and length of zero map the file from its start to its end.
  void* data = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!data) return SystemError("mmap", path, GetLastError());
  MappedFile mapped;
  mapped.data_ = data;
  mapped.size_ = static_cast<size_t>(size.QuadPart);
  return mapped;
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) UnmapViewOfFile(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace kelto::platform
