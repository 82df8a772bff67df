#pragma once

// Paths travel through the program as UTF-8 text and become
// std::filesystem::path only where the file system is called, through FsPath
// (a narrow string would be read in the ANSI code page on Windows).

#include <filesystem>
#include <string>
#include <string_view>

namespace kelto {

std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& path);

// Lexically cleaned path: duplicate separators and "." elements removed, ".."
// resolved where possible, no trailing separator; "." for an empty result.
std::string CleanPath(std::string_view path);
// `dir` and `name` joined with one separator and cleaned; empty parts are skipped.
std::string JoinPath(std::string_view dir, std::string_view name);
// Last element of the path after trailing separators are dropped; "." for an
// empty path, the separator alone for a path of separators.
std::string BaseName(std::string_view path);
// Everything but the last element, cleaned.
std::string DirName(std::string_view path);
// The path made absolute against the working folder and cleaned lexically;
// the path as it is when the working folder cannot be known.
std::string AbsolutePath(std::string_view path);

}  // namespace kelto
