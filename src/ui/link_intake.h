#pragma once

// Links that reach the window other than by typing: from the clipboard when
// the window gains focus, and from what is dropped on it. Pure functions; the
// window decides where the links go.

#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// The http and https links in a text, in order, each once: a link runs from
// "http://" or "https://" (any letter case) to the next blank, quote, angle
// bracket or full-width punctuation; sentence punctuation right after it
// (".", ",", ")", ";", ":", "!", "?") is not part of it.
std::vector<std::string> ExtractLinks(std::string_view text);

// One dropped item as the window system hands it: a link (whose percent
// escapes the window system may have decoded: blanks and control characters
// are escaped again), or the path of a dropped file. Kind tells which.
struct DroppedItem {
  enum class Kind { Link, File, Other };
  Kind kind;
  std::string value;
};
DroppedItem ClassifyDropped(std::string_view item);

// The links of `candidates` that are in neither `known` nor `present`, in
// order.
std::vector<std::string> NewLinks(const std::vector<std::string>& candidates, const std::vector<std::string>& known,
                                  const std::vector<std::string>& present);

}  // namespace kelto
