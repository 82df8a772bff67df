/*
 * Decodes a JSON document by parsing it into a tree and letting the caller's function pull out
 * fields by name. Each field method looks its member up with find(), checks the type and only then
 * writes to the caller's variable. The first failure lands in a Result that nested readers share,
 * and from then on find() returns null, so later field calls do nothing and callers need no checks
 * in between. The tree and that Result are locals of DecodeJsonObject, so a JsonFields must not be
 * kept after the read function returns.
 */
#include "base/json_read.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace kelto {
namespace {

using nlohmann::json;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive comparison of a document key with an ASCII field name.
// Besides ASCII letters, U+017F (long s) and U+212A (Kelvin sign) fold to 's'
// and 'k', as in Unicode simple case folding.
bool keyFoldEquals(std::string_view key, std::string_view field) {
  // i counts bytes of the key and j those of the field name. They drift apart after a folded
  // character: the Kelvin sign takes three bytes but matches a single 'k'.
  size_t i = 0, j = 0;
  while (i < key.size() && j < field.size()) {
    char want = lowerAscii(field[j]);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (lowerAscii(key[i]) != want) return false;
      ++i, ++j;
      continue;
    }
    DecodedRune r = DecodeRune(key, i);
    // 0 stands for no possible match, whether the bytes are invalid or the character has no ASCII
    // fold.
    char folded = !r.valid ? 0 : r.codePoint == 0x17F ? 's' : r.codePoint == 0x212A ? 'k' : 0;
    if (folded == 0 || folded != want) return false;
    i += r.size, ++j;
  }
  // Both must be used up, or "ur" would match "url".
  return i == key.size() && j == field.size();
}

std::string replaceInvalidUtf8(std::string_view text) { return TakeCodePoints(text, std::string_view::npos); }

Error typeError(std::string_view key, const char* want, const json& value) {
  return Errorf("json: cannot read %s into field \"%s\" of type %s", value.type_name(), key, want);
}

}  // namespace

// Expects object_ to be a JSON object, which both places that build a JsonFields check first. The
// fallback scan takes the first match in the map's byte order: asked for "url", a document with
// "Url" and "URL" yields "URL".
const json* JsonFields::find(std::string_view key) const {
  if (failed()) return nullptr;
  const json::object_t& members = object_->get_ref<const json::object_t&>();
  auto it = members.find(std::string(key));
  if (it == members.end()) {
    for (auto m = members.begin(); m != members.end(); ++m) {
      if (keyFoldEquals(m->first, key)) {
        it = m;
        break;
      }
    }
  }
  // The null check comes after the match, so an exact key holding null hides a variant in another
  // letter case.
  if (it == members.end() || it->second.is_null()) return nullptr;
  return &it->second;
}

// Keeps the first failure; later ones are dropped.
void JsonFields::fail(Error error) {
  if (!failed()) *error_ = std::move(error);
}

void JsonFields::String(std::string_view key, std::string& out) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_string()) return fail(typeError(key, "string", *v));
  out = v->get_ref<const std::string&>();
}

void JsonFields::Int64(std::string_view key, int64_t& out) {
  const json* v = find(key);
  if (!v) return;
  // The parser keeps integers without fraction or exponent as integers; every
  // other number arrives as a float.
  if (v->is_number_unsigned()) {
    // Non-negative integers arrive as unsigned, so 9223372036854775808, one past the int64_t
    // maximum, gets this far and must be refused before the cast.
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return fail(Errorf("json: %v out of range for field \"%s\"", u, key));
    }
    out = static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    out = v->get<int64_t>();
  } else {
    // Floats such as 1.0 or 1e3 end here, and so do integers too large for 64 bits, which the
    // parser turns into floats.
    fail(typeError(key, "integer", *v));
  }
}

void JsonFields::Int(std::string_view key, int& out) {
  // Starting from the current value makes a missing or null field write back what was there.
  int64_t wide = out;
  Int64(key, wide);
  if (failed()) return;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return fail(Errorf("json: %v out of range for field \"%s\"", wide, key));
  }
  out = static_cast<int>(wide);
}

void JsonFields::Bool(std::string_view key, bool& out) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_boolean()) return fail(typeError(key, "bool", *v));
  out = v->get<bool>();
}

void JsonFields::Time(std::string_view key, SystemTime& out) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_string()) return fail(typeError(key, "time", *v));
  Result<SystemTime> t = ParseRFC3339(v->get_ref<const std::string&>());
  if (!t) return fail(t.error());
  out = *t;
}

void JsonFields::objectList(std::string_view key, const std::function<void(size_t)>& resize,
                            const std::function<void(size_t, JsonFields&)>& element) {
  const json* v = find(key);
  if (!v) return;
  if (!v->is_array()) return fail(typeError(key, "list", *v));
  const json::array_t& items = v->get_ref<const json::array_t&>();
  // Must run before any element is read, since the element callback indexes into the resized list.
  // It runs for an empty array too, so [] clears the caller's list.
  resize(items.size());
  for (size_t i = 0; i < items.size() && !failed(); ++i) {
    if (items[i].is_null()) continue;
    if (!items[i].is_object()) return fail(typeError(key, "list of objects", items[i]));
    // Passing on the same error_ makes a failure inside an element stop this loop and the outer
    // reader as well.
    JsonFields fields(&items[i], error_);
    element(i, fields);
  }
}

Result<void> DecodeJsonObject(std::string_view text, const std::function<void(JsonFields&)>& read) {
  // The parser would skip a byte-order mark silently; the file format has none.
  if (StartsWith(text, "\xEF\xBB\xBF")) return Error("json: invalid byte-order mark at the start of the document");
  // Covers the read function too, so an exception thrown there also comes back as an Error.
  try {
    // Declared outside the if because text may point into it until the parse is done.
    std::string clean;
    if (!IsValidUtf8(text)) {
      clean = replaceInvalidUtf8(text);
      text = clean;
    }
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    if (doc.is_null()) return {};
    if (!doc.is_object()) return Errorf("json: cannot read %s into an object", doc.type_name());
    Result<void> result;
    JsonFields fields(&doc, &result);
    read(fields);
    return result;
  } catch (const std::exception& e) {
    return Errorf("json: %s", e.what());
  }
}

}  // namespace kelto
