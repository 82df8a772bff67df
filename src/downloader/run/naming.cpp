#include "downloader/run/naming.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "downloader/sidecar/progress.h"
#include "net/content_disposition.h"
#include "net/url.h"
#include "platform/files.h"

namespace kelto {
namespace {

constexpr size_t kMaxNameCodePoints = 180;
constexpr size_t kMaxExtensionCodePoints = 20;
constexpr int kMaxNumberedName = 999;

// What Windows refuses in a file name: <>:"/\|?* and the controls U+0000..U+001F.
bool isForbidden(char c) {
  static constexpr std::string_view kForbidden = "<>:\"/\\|?*";
  return static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos;
}

// The part of `name` from its last "." on, or "" when its last element has no dot.
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.find_last_of("./\\");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

// The file name a Content-Disposition value gives, not yet cleaned; nullopt
// when it gives none.
std::optional<std::string> nameFromDisposition(std::string_view value) {
  if (Result<ContentDisposition> parsed = ParseContentDisposition(value); parsed.ok()) {
    auto it = parsed->params.find("filename");
    if (it != parsed->params.end() && !it->second.empty()) return it->second;
  }
  // Servers send values no parser accepts (unquoted blanks, doubled
  // parameters); everything after the first "filename=" is then the name.
  static constexpr std::string_view kKey = "filename=";
  size_t at = FindFoldAscii(value, kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = TrimUnicodeSpace(value.substr(at + kKey.size()));
  size_t begin = rest.find_first_not_of("\"'");
  if (begin == std::string_view::npos) return std::nullopt;
  size_t end = rest.find_last_not_of("\"'");
  return std::string(rest.substr(begin, end - begin + 1));
}

// The last non-empty element of a decoded URL path, decoded once more (links
// often carry names escaped twice); nullopt when the path names no file.
std::optional<std::string> nameFromPath(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  if (last == ".") return std::nullopt;
  Result<std::string> decoded = PathUnescape(last);
  return decoded.ok() ? std::move(decoded.value()) : std::string(last);
}

}  // namespace

std::string extractFileName(const ResponseHead& head, std::string_view link) {
  const std::string* disposition = head.headers.Find("Content-Disposition");
  if (disposition != nullptr && !disposition->empty()) {
    if (std::optional<std::string> name = nameFromDisposition(*disposition)) return sanitizeFileName(*name);
  }

  // The address after redirects names the file; the link stands in for it.
  Result<URL> address = ParseURL(head.finalUrl);
  if (head.finalUrl.empty() || !address.ok()) address = ParseURL(link);
  if (!address.ok()) return std::string(kFallbackFileName);
  std::optional<std::string> name = nameFromPath(address->path);
  if (!name) return std::string(kFallbackFileName);
  return sanitizeFileName(*name);
}

std::string fileNameFromURL(std::string_view link) {
  Result<URL> address = ParseURL(link);
  if (!address.ok()) return std::string(kFallbackFileName);
  return nameFromPath(address->path).value_or(std::string(kFallbackFileName));
}

std::string sanitizeFileName(std::string_view name) {
  std::string cleaned(TrimUnicodeSpace(name));
  for (char& c : cleaned) {
    if (isForbidden(c)) c = '_';
  }
  size_t begin = cleaned.find_first_not_of(". ");
  if (begin == std::string::npos) return {};
  size_t end = cleaned.find_last_not_of(". ");
  cleaned = cleaned.substr(begin, end - begin + 1);

  if (CountCodePoints(cleaned) <= kMaxNameCodePoints) return cleaned;
  std::string_view extension = extensionOf(cleaned);
  size_t extensionLength = CountCodePoints(extension);
  if (extensionLength > kMaxExtensionCodePoints) {
    extension = {};
    extensionLength = 0;
  }
  // Not trimmed again: the cut may leave a blank or a dot before the extension.
  return TakeCodePoints(cleaned, kMaxNameCodePoints - extensionLength) + std::string(extension);
}

bool pathTaken(const std::string& path) {
  for (const std::string& candidate : {path, ProgressPath(path), MarkerPath(path)}) {
    if (platform::StatPath(candidate).ok()) return true;
  }
  return false;
}

std::string uniqueFilePath(std::string_view folder, std::string_view name) {
  return uniqueFilePath(folder, name, [](const std::string&) { return false; });
}

std::string uniqueFilePath(std::string_view folder, std::string_view name,
                           const std::function<bool(const std::string&)>& alsoTaken) {
  auto taken = [&](const std::string& path) { return pathTaken(path) || alsoTaken(path); };
  std::string path = JoinPath(folder, name);
  if (!taken(path)) return path;

  std::string_view extension = extensionOf(name);
  std::string_view stem = name.substr(0, name.size() - extension.size());
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    path = JoinPath(folder, Format("%s (%d)%s", stem, n, extension));
    if (!taken(path)) return path;
  }
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  return JoinPath(folder, Format("%s-%d%s", stem, nanos, extension));
}

}  // namespace kelto
