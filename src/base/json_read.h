#pragma once

// Reads a JSON document into a record, field by field, with the rules of the
// program's own files (the settings and the progress sidecars):
//
// - The text must be exactly one JSON value (RFC 8259): no comments, no
//   byte-order mark, nothing after it. Bytes that are not valid UTF-8 read as
//   U+FFFD.
// - The literal null reads without error and changes nothing; any other
//   document must be an object.
// - A field's key is matched exactly or, failing that, without regard to letter
//   case (an exact match wins). Keys the record does not ask for are ignored.
// - A missing key or a null value leaves the field as it was.
// - A value of the wrong type, a number with a fraction or an exponent for an
//   integer, or an integer outside the field's range fails the whole decode.
//
// Usage:
//   Result<void> r = DecodeJsonObject(text, [&](JsonFields& f) {
//     f.String("url", rec.URL);
//     f.Int64("file_size", rec.FileSize);
//   });
// After a failure the record may be partly filled; callers that need all or
// nothing decode into a scratch copy.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/time_text.h"

namespace kelto {

class JsonFields {
 public:
  // Field names are ASCII.
  void String(std::string_view key, std::string& out);
  void Int(std::string_view key, int& out);
  void Int64(std::string_view key, int64_t& out);
  void Bool(std::string_view key, bool& out);
  // An RFC 3339 text (see ParseRFC3339).
  void Time(std::string_view key, SystemTime& out);

  // A list of objects, each read by `read` into a value-initialised element; a
  // null element stays value-initialised. A list that is read replaces `out`.
  template <typename T>
  void ObjectList(std::string_view key, std::vector<T>& out, void (*read)(JsonFields&, T&)) {
    std::vector<T> items;
    bool present = false;
    objectList(
        key,
        [&](size_t count) {
          present = true;
          items.assign(count, T{});
        },
        [&](size_t i, JsonFields& fields) { read(fields, items[i]); });
    if (present && !failed()) out = std::move(items);
  }

  bool failed() const { return !error_->ok(); }

 private:
  friend Result<void> DecodeJsonObject(std::string_view, const std::function<void(JsonFields&)>&);

  JsonFields(const nlohmann::json* object, Result<void>* error) : object_(object), error_(error) {}

  // The value at `key`, or null when the key is missing, the value is null or
  // an earlier field failed.
  const nlohmann::json* find(std::string_view key) const;
  void fail(Error error);
  void objectList(std::string_view key, const std::function<void(size_t)>& resize,
                  const std::function<void(size_t, JsonFields&)>& element);

  const nlohmann::json* object_;
  Result<void>* error_;  // shared by the nested readers of one decode
};

// Parses `text` and, unless it is the literal null, hands its top-level object
// to `read`. Returns the first failure of the parse or of any field. Never
// throws.
Result<void> DecodeJsonObject(std::string_view text, const std::function<void(JsonFields&)>& read);

}  // namespace kelto
