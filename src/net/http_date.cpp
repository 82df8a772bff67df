#include "net/http_date.h"

#include <curl/curl.h>

#include <string>

#include "base/strings.h"

namespace kelto {

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  text = TrimAsciiSpace(text);
  if (text.empty()) return std::nullopt;
  // libcurl reads the three date forms HTTP allows.
  time_t when = curl_getdate(std::string(text).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(when);
}

}  // namespace kelto
