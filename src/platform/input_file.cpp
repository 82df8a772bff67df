// The parts of InputFile that are the same on every system; opening,
// reading and closing are in input_file_posix.cpp and input_file_win32.cpp.
#include "platform/input_file.h"

#include <utility>

namespace kelto::platform {

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace kelto::platform
