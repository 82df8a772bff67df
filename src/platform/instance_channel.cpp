// The parts of the instance channel that are the same on every system; the
// transport is in instance_channel_posix.cpp and instance_channel_win32.cpp.
#include "platform/instance_channel.h"

#include <cstdio>

namespace kelto::platform {

std::string EncodeHandOff(const std::vector<std::string>& args) {
  std::string payload;
  for (const std::string& arg : args) {
    // A NUL inside an argument would split it; no command line has one.
    payload.append(arg.data(), arg.find('\0') == std::string::npos ? arg.size() : arg.find('\0'));
    payload.push_back('\0');
  }
  return payload;
}

std::optional<std::vector<std::string>> DecodeHandOff(std::string_view payload) {
  std::vector<std::string> args;
  while (!payload.empty()) {
    size_t end = payload.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    args.emplace_back(payload.substr(0, end));
    payload.remove_prefix(end + 1);
  }
  return args;
}

}  // namespace kelto::platform
