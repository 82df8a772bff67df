#pragma once

// Dictionaries of HTTP structured fields (RFC 8941), as Repr-Digest and
// Content-Digest carry them: "sha-256=:base64:, sha-512=:base64:".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

struct DictionaryMember {
  std::string key;
  // The decoded bytes when the member's value is a byte sequence; nullopt for
  // every other kind of value (number, text, token, boolean, inner list).
  // Parameters of the value are checked and dropped.
  std::optional<std::string> bytes;
};

// The members of a dictionary in the order of their first appearance; a key
// given twice keeps its last value. nullopt when the text is not a valid
// dictionary (the whole field is then to be ignored). The field's lines are
// joined with "," before parsing, as for any list-based field.
// A byte sequence is accepted without its "=" padding.
std::optional<std::vector<DictionaryMember>> ParseDictionary(std::string_view text);

}  // namespace kelto
