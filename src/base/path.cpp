/*
 * Path helpers that take and return UTF-8 text, going through std::filesystem for normalisation.
 * The work is purely on the text, so symbolic links are not resolved; only AbsolutePath depends on
 * the current directory.
 */
#include "base/path.h"

#include <system_error>

namespace kelto {

namespace fs = std::filesystem;

// char8_t tells the library the bytes are UTF-8, whatever the platform's narrow encoding is.
fs::path FsPath(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathText(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  fs::path normal = FsPath(path).lexically_normal();
  std::string text = PathText(normal.make_preferred());
  // lexically_normal keeps a trailing separator ("a/b/.." gives "a/").
  while (text.size() > 1 && fs::path::preferred_separator == static_cast<fs::path::value_type>(text.back()) &&
         text != PathText(normal.root_path())) {
    // The root itself is spared by the loop condition, as "/" without its separator would be no
    // root.
    text.pop_back();
  }
  return text.empty() ? "." : text;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // Two empty parts give an empty text, not the "." that CleanPath would return.
  if (dir.empty()) return name.empty() ? std::string() : CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  // Joined as text because the path operator / would let an absolute name replace dir; "a" and
  // "/b" give "a/b".
  std::string joined(dir);
  joined += static_cast<char>(fs::path::preferred_separator);
  joined += name;
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  auto isSep = [](char c) { return c == '/' || (fs::path::preferred_separator == '\\' && c == '\\'); };
  if (path.empty()) return ".";
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  // Only separators were left, so "//" gives "/".
  if (path.size() == 1 && isSep(path[0])) return std::string(path);
  size_t cut = path.size();
  while (cut > 0 && !isSep(path[cut - 1])) --cut;
  return std::string(path.substr(cut));
}

std::string DirName(std::string_view path) {
  auto isSep = [](char c) { return c == '/' || (fs::path::preferred_separator == '\\' && c == '\\'); };
  size_t cut = path.size();
  while (cut > 0 && !isSep(path[cut - 1])) --cut;
  // A trailing separator is not skipped first: "a/b/" gives "a/b", while "a/b" gives "a" and a
  // bare name gives ".".
  return CleanPath(path.substr(0, cut));
}

std::string AbsolutePath(std::string_view path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(FsPath(path), ec);
  return ec ? std::string(path) : PathText(absolute.lexically_normal());
}

}  // namespace kelto
