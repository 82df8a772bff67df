#pragma once

// Small text helpers shared across the project. Letter case is folded for
// ASCII letters only, as HTTP header names and URL schemes need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

std::string ToLowerAscii(std::string_view text);
bool EqualFoldAscii(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
// Position of the first case-insensitive (ASCII) occurrence of needle, or npos.
size_t FindFoldAscii(std::string_view haystack, std::string_view needle);
// Removes ASCII blanks, tabs, CR and LF at both ends.
std::string_view TrimAsciiSpace(std::string_view text);
// Splits at every occurrence of sep; n separators give n + 1 pieces.
std::vector<std::string_view> Split(std::string_view text, char sep);
// `text` with every byte other than the URI's unreserved characters
// (A-Z a-z 0-9 - . _ ~) and those in `alsoPlain` written as %XX.
std::string PercentEncode(std::string_view text, std::string_view alsoPlain);
// FNV-1a, 64 bits: a short stable name for a longer text (a folder's
// single-instance lock and channel are named after it).
uint64_t Fnv1a64(std::string_view text);

}  // namespace kelto
