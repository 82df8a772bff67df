// The parts of the instance channel that are the same on every system; the
// transport is in instance_channel_posix.cpp and instance_channel_win32.cpp.
#include "platform/instance_channel.h"

#include <cstdio>

#include "base/json_read.h"
#include "base/json_writer.h"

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

namespace {
// Unit separator: never typed on a command line, never part of a link.
constexpr std::string_view kHandedMark = "\x1fkelto-download\x1f";
}  // namespace

std::string EncodeHandedDownload(const HandedDownload& d) {
  JsonWriter w;
  w.BeginObject();
  w.Key("url");
  w.String(d.url);
  w.Key("referrer");
  w.String(d.referrer);
  w.Key("cookie");
  w.String(d.cookie);
  w.Key("userAgent");
  w.String(d.userAgent);
  w.Key("fileName");
  w.String(d.fileName);
  w.EndObject();
  return std::string(kHandedMark) + w.Take();
}

std::optional<HandedDownload> DecodeHandedDownload(std::string_view arg) {
  if (!arg.starts_with(kHandedMark)) return std::nullopt;
  arg.remove_prefix(kHandedMark.size());
  HandedDownload d;
  Result<void> read = DecodeJsonObject(arg, [&](JsonFields& f) {
    f.String("url", d.url);
    f.String("referrer", d.referrer);
    f.String("cookie", d.cookie);
    f.String("userAgent", d.userAgent);
    f.String("fileName", d.fileName);
  });
  if (!read || d.url.empty()) return std::nullopt;
  return d;
}

}  // namespace kelto::platform
