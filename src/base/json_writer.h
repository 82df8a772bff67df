#pragma once

// Writes JSON in the exact byte form of the program's state files: two blanks
// per level, each key on its own line, ": " between key and value, "{}" and
// "[]" for empty containers, no line break at the end. In texts <, > and & are
// written \u003c, \u003e and \u0026, U+2028 and U+2029 as escapes, and every
// byte that is not valid UTF-8 as \ufffd.
//
// Usage: BeginObject(); Key("a"); Int(1); EndObject(); then Take().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view value);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();

  std::string Take() { return std::move(out_); }

 private:
  struct Level {
    bool isObject;
    int count = 0;
  };
  void beforeValue();
  void newline(size_t depth);

  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace kelto
