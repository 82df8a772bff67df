/*
 * Keeps header fields in one flat list and scans it for each lookup, comparing names without
 * regard to ASCII case.
 */
#include "net/response_head.h"

#include <algorithm>

#include "base/strings.h"

namespace kelto {

void Headers::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(std::string name, std::string value) {
  // Must run before name is moved from. The new field goes to the end, not to the old one's place.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return EqualFoldAscii(e.first, name); });
}

const std::string* Headers::Find(std::string_view name) const {
  for (const auto& e : entries_) {
    // The pointer leads into entries_, so a later Add, Set or Remove may leave it dangling.
    if (EqualFoldAscii(e.first, name)) return &e.second;
  }
  return nullptr;
}

std::string Headers::Get(std::string_view name) const {
  const std::string* v = Find(name);
  return v ? *v : std::string();
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (EqualFoldAscii(e.first, name)) out.push_back(e.second);
  }
  return out;
}

}  // namespace kelto
