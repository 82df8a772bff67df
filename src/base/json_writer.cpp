/*
 * Builds JSON text by appending to one string in call order. A stack of open containers, each with
 * its entry count, decides where commas, line breaks and indentation go. Key() leaves a mark that
 * makes the next value follow on the same line. Callers must put a Key() before each value in an
 * object and close containers in reverse order of opening.
 */
#include "base/json_writer.h"

#include "base/utf8.h"

namespace kelto {

std::string JsonQuote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(text, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.codePoint == 0x2028 || r.codePoint == 0x2029) {
      // Both are legal in JSON strings but count as line ends in older JavaScript.
      out += r.codePoint == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
  return out;
}

void JsonWriter::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// A value after a key needs nothing, since Key() already wrote the comma and indentation and
// counted the entry. A top-level value needs nothing either; an array element gets all three here.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  newline(levels_.size());
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({true});
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({false});
}

void JsonWriter::EndObject() {
  // Read before the pop, which discards the count. The closing bracket then lines up with the
  // parent's depth.
  bool empty = levels_.back().count == 0;
  levels_.pop_back();
  if (!empty) newline(levels_.size());
  out_ += '}';
}

// Closes like an object, then swaps the '}' just written for ']'.
void JsonWriter::EndArray() { EndObject(), out_.back() = ']'; }

void JsonWriter::Key(std::string_view key) {
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  newline(levels_.size());
  out_ += JsonQuote(key);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view value) {
  beforeValue();
  out_ += JsonQuote(value);
}

void JsonWriter::Int(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

}  // namespace kelto
