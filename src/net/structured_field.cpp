/*
 * Parses a dictionary in one pass with a recursive descent over a shrinking view of the text.
 * dictionary reads key after key and hands each value to item or innerList, which go down to
 * bareItem and its parser for each kind of value. Any false travels straight up and becomes
 * nullopt, with no backtracking. Every value is checked for syntax, but only a member's own byte
 * sequence is kept.
 */
#include "net/structured_field.h"

#include <algorithm>

#include "base/base64.h"

namespace kelto {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool isAlpha(char c) { return isLowerAlpha(c) || (c >= 'A' && c <= 'Z'); }

bool isTokenChar(char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~:/";
  return isAlpha(c) || isDigit(c) || kSpecials.find(c) != std::string_view::npos;
}

bool isBase64Char(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '/' || c == '='; }

// A cursor over the field's text. Every parse step either consumes what it
// recognised and returns true, or returns false: the whole field is invalid.
class Parser {
 public:
  explicit Parser(std::string_view text) : rest_(text) {}

  std::optional<std::vector<DictionaryMember>> dictionary() {
    // Text that is empty or all spaces skips the loop and gives an empty list, which is a valid
    // dictionary and not nullopt.
    skip(" ");
    std::vector<DictionaryMember> members;
    while (!rest_.empty()) {
      std::string key;
      if (!parseKey(key)) return std::nullopt;
      std::optional<std::string> bytes;
      if (take('=')) {
        // An inner list has no way to set bytes, so its member keeps nullopt even when the list
        // holds byte sequences.
        bool ok = peek() == '(' ? innerList() : item(bytes);
        if (!ok) return std::nullopt;
      } else if (!parameters()) {  // a bare key is the boolean true
        return std::nullopt;
      }
      auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.key == key; });
      if (same != members.end()) {
        // The later value wins but the first position stays: "a=:YQ==:, b, a" gives a, then b, and
        // a has lost its bytes to the bare key.
        same->bytes = std::move(bytes);
      } else {
        members.push_back({std::move(key), std::move(bytes)});
      }
      skip(" \t");
      if (rest_.empty()) break;
      if (!take(',')) return std::nullopt;
      skip(" \t");
      if (rest_.empty()) return std::nullopt;  // a trailing comma
    }
    return members;
  }

 private:
  // At the end of the text this gives '\0', which starts no value, so callers need no end check of
  // their own.
  char peek() const { return rest_.empty() ? '\0' : rest_.front(); }

  bool take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  void skip(std::string_view blanks) {
    while (!rest_.empty() && blanks.find(rest_.front()) != std::string_view::npos) rest_.remove_prefix(1);
  }

  bool parseKey(std::string& key) {
    if (rest_.empty() || !(isLowerAlpha(rest_.front()) || rest_.front() == '*')) return false;
    size_t n = 1;
    while (n < rest_.size()) {
      char c = rest_[n];
      if (!(isLowerAlpha(c) || isDigit(c) || c == '_' || c == '-' || c == '.' || c == '*')) break;
      ++n;
    }
    key = std::string(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }

  // A bare item and its parameters; `bytes` is set when it is a byte sequence.
  bool item(std::optional<std::string>& bytes) { return bareItem(&bytes) && parameters(); }

  bool parameters() {
    // No blank may stand before ";": in "a=1 ;b" the loop stops at the blank, and dictionary then
    // fails for want of a comma.
    while (take(';')) {
      skip(" ");
      std::string key;
      if (!parseKey(key)) return false;
      // The null pointer has a parameter's value checked but not stored.
      if (take('=') && !bareItem(nullptr)) return false;
    }
    return true;
  }

  bool innerList() {
    take('(');
    while (true) {
      skip(" ");
      if (take(')')) return parameters();
      std::optional<std::string> ignored;
      if (!item(ignored)) return false;
      // Items need a blank between them, so ("a""b") fails here, as does a list that the text ends
      // before closing.
      if (peek() != ' ' && peek() != ')') return false;
    }
  }

  bool bareItem(std::optional<std::string>* bytes) {
    char c = peek();
    if (c == '-' || isDigit(c)) return number();
    if (c == '"') return text();
    if (c == ':') return byteSequence(bytes);
    if (c == '?') return boolean();
    if (isAlpha(c) || c == '*') return token();
    return false;
  }

  // An integer of at most 15 digits, or a decimal of at most 12 digits before
  // the point and 1 to 3 after it.
  bool number() {
    take('-');
    if (!isDigit(peek())) return false;
    size_t digits = 0, fraction = 0;
    bool decimal = false;
    while (!rest_.empty()) {
      char c = rest_.front();
      if (isDigit(c)) {
        (decimal ? fraction : digits)++;
      } else if (c == '.' && !decimal) {
        // The limit is tighter before a point: 13 digits pass as an integer but fail once a "."
        // follows.
        if (digits > 12) return false;
        decimal = true;
      } else {
        break;
      }
      rest_.remove_prefix(1);
      if (!decimal && digits > 15) return false;
      if (decimal && fraction > 3) return false;
    }
    // A point needs a digit after it, so "1." fails. In "1.5.2" the second point ends the number,
    // and dictionary fails on the rest.
    return !decimal || fraction > 0;
  }

  bool text() {
    take('"');
    while (!rest_.empty()) {
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return true;
      if (c == '\\') {
        // A backslash may escape just a quote or another backslash; before anything else it makes
        // the field invalid.
        if (rest_.empty() || (rest_.front() != '"' && rest_.front() != '\\')) return false;
        rest_.remove_prefix(1);
      } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
        return false;
      }
    }
    return false;
  }

  bool token() {
    // bareItem has already checked the first character, which follows a narrower rule than the
    // rest: a letter or "*".
    size_t n = 1;
    while (n < rest_.size() && isTokenChar(rest_[n])) ++n;
    rest_.remove_prefix(n);
    return true;
  }

  bool boolean() {
    take('?');
    return take('0') || take('1');
  }

  // ":" base64 ":". Senders should pad; a missing "=" is tolerated.
  bool byteSequence(std::optional<std::string>* bytes) {
    take(':');
    size_t end = rest_.find(':');
    if (end == std::string_view::npos) return false;
    std::string encoded(rest_.substr(0, end));
    rest_.remove_prefix(end + 1);
    if (!std::all_of(encoded.begin(), encoded.end(), isBase64Char)) return false;
    // No number of bytes encodes to a length of 4n + 1, so padding cannot mend it. Lengths 4n + 2
    // and 4n + 3 are filled up below: "YWI" becomes "YWI=", which decodes to "ab".
    if (encoded.size() % 4 == 1) return false;
    while (encoded.size() % 4 != 0) encoded += '=';
    Result<std::string> decoded = DecodeBase64(encoded);
    if (!decoded.ok()) return false;
    if (bytes) *bytes = std::move(*decoded);
    return true;
  }

  // The part not yet parsed. It points into the caller's text, which must outlive the parser; keys
  // and decoded bytes are copied out, so the results do not depend on it.
  std::string_view rest_;
};

}  // namespace

std::optional<std::vector<DictionaryMember>> ParseDictionary(std::string_view text) {
  return Parser(text).dictionary();
}

}  // namespace kelto
