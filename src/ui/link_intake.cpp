#include "ui/link_intake.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"

namespace kelto {
namespace {

bool startsWithScheme(std::string_view text) {
  const std::string lower = ToLowerAscii(text.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Where a link ends: white space, quotes and brackets that enclose links in
// text, and any character beyond ASCII that is punctuation in Chinese text.
bool endsLink(char32_t c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '"': case '\'': case '<': case '>': case '`': case '{': case '}': case '|': case '\\': case '^':
      return true;
    default:
      break;
  }
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65) || c == 0x2018 || c == 0x2019 ||
         c == 0x201C || c == 0x201D || c == 0x2026;
}

bool trailingPunctuation(char c) {
  return c == '.' || c == ',' || c == ')' || c == ';' || c == ':' || c == '!' || c == '?';
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> ExtractLinks(std::string_view text) {
  std::vector<std::string> links;
  for (size_t i = 0; i < text.size();) {
    if (!startsWithScheme(text.substr(i))) {
      i += DecodeRune(text, i).size;
      continue;
    }
    size_t end = i;
    while (end < text.size()) {
      DecodedRune rune = DecodeRune(text, end);
      if (endsLink(rune.codePoint)) break;
      end += rune.size;
    }
    std::string_view link = text.substr(i, end - i);
    // A ")" closes the link only when the link has no "(" of its own.
    while (!link.empty() && trailingPunctuation(link.back()) &&
           !(link.back() == ')' && link.find('(') != std::string_view::npos)) {
      link.remove_suffix(1);
    }
    const size_t afterScheme = link.find("://") + 3;
    if (link.size() > afterScheme && !contains(links, std::string(link))) links.emplace_back(link);
    i = std::max(end, i + 1);
  }
  return links;
}

DroppedItem ClassifyDropped(std::string_view item) {
  if (startsWithScheme(item)) {
    // Percent escapes that the window system decoded cannot all be told
    // apart again; blanks and control characters at least become escapes.
    std::string link;
    for (char c : item) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7F) {
        static const char kHex[] = "0123456789ABCDEF";
        link += '%';
        link += kHex[u >> 4];
        link += kHex[u & 15];
      } else {
        link += c;
      }
    }
    return {DroppedItem::Kind::Link, link};
  }
  if (!item.empty() && item.find("://") == std::string_view::npos) return {DroppedItem::Kind::File, std::string(item)};
  return {DroppedItem::Kind::Other, std::string(item)};
}

std::vector<std::string> NewLinks(const std::vector<std::string>& candidates, const std::vector<std::string>& known,
                                  const std::vector<std::string>& present) {
  std::vector<std::string> out;
  for (const std::string& link : candidates) {
    if (!contains(known, link) && !contains(present, link) && !contains(out, link)) out.push_back(link);
  }
  return out;
}

}  // namespace kelto
