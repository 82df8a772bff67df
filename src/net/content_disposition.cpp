#include "net/content_disposition.h"

#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "net/url.h"

namespace kelto {
namespace {

bool isTSpecial(char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !isTSpecial(c);
}

std::string_view trimLeftSpace(std::string_view text) {
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text, 0);
    if (!r.valid || !IsUnicodeSpace(r.codePoint)) break;
    text.remove_prefix(r.size);
  }
  return text;
}

// Takes the token at the start of `text`; empty (and `text` untouched) when
// there is none.
std::string_view consumeToken(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && isTokenChar(text[n])) ++n;
  std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

// Takes a token or a quoted string at the start of `text`; nullopt (and `text`
// untouched) when there is neither.
std::optional<std::string> consumeValue(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  if (text[0] != '"') {
    std::string_view token = consumeToken(text);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return out;
    }
    // Browsers send Windows paths with bare backslashes ("C:\dir\a.txt"), so a
    // backslash escapes only a character that needs it and is kept otherwise.
    if (c == '\\' && i + 1 < text.size() && isTSpecial(text[i + 1])) {
      out += text[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;  // no closing quote
}

struct Param {
  std::string name;  // lower case
  std::string value;
};

// Takes one "; name=value" at the start of `text`; nullopt (and `text`
// untouched) when it is malformed.
std::optional<Param> consumeParam(std::string_view& text) {
  std::string_view rest = trimLeftSpace(text);
  if (!rest.starts_with(';')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  std::string_view name = consumeToken(rest);
  if (name.empty()) return std::nullopt;
  rest = trimLeftSpace(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  std::optional<std::string> value = consumeValue(rest);
  if (!value) return std::nullopt;
  text = rest;
  return Param{ToLowerAscii(name), std::move(*value)};
}

// charset'language'percent-encoded, for the charsets whose bytes we can keep
// as they are; nullopt otherwise.
std::optional<std::string> decodeExtendedValue(std::string_view value) {
  size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string charset = ToLowerAscii(value.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  // RFC 2231 percent-encoding decodes exactly like a URL path segment.
  Result<std::string> decoded = PathUnescape(value.substr(second + 1));
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.value());
}

// The value of `name` from its starred pieces ("name*", or "name*0",
// "name*1*", ...); nullopt when they give none.
std::optional<std::string> joinExtended(const std::string& name, const std::map<std::string, std::string>& pieces) {
  if (auto single = pieces.find(name + "*"); single != pieces.end()) return decodeExtendedValue(single->second);

  std::string joined;
  bool any = false;
  for (int n = 0;; ++n) {
    std::string key = Format("%s*%d", name, n);
    if (auto plain = pieces.find(key); plain != pieces.end()) {
      joined += plain->second;
      any = true;
      continue;
    }
    auto encoded = pieces.find(key + "*");
    if (encoded == pieces.end()) break;
    any = true;
    // Only the first piece carries the charset; later ones are bare escapes.
    if (n == 0) {
      if (std::optional<std::string> decoded = decodeExtendedValue(encoded->second)) joined += *decoded;
    } else if (Result<std::string> decoded = PathUnescape(encoded->second); decoded.ok()) {
      joined += *decoded;
    }
  }
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace

Result<ContentDisposition> ParseContentDisposition(std::string_view value) {
  size_t semicolon = value.find(';');
  std::string_view type = TrimUnicodeSpace(value.substr(0, semicolon));
  std::string_view afterType = type;
  if (consumeToken(afterType).empty() || !afterType.empty()) {
    return Error("content disposition: missing or malformed type");
  }

  ContentDisposition result;
  result.type = ToLowerAscii(type);
  // Starred pieces by the name before the "*", joined once all are known.
  std::map<std::string, std::map<std::string, std::string>> starred;

  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
  for (;;) {
    rest = trimLeftSpace(rest);
    if (rest.empty()) break;
    std::optional<Param> param = consumeParam(rest);
    if (!param) {
      if (TrimUnicodeSpace(rest) == ";") break;  // a trailing ";" is harmless
      return Error("content disposition: malformed parameter");
    }
    size_t star = param->name.find('*');
    auto& target = star == std::string::npos ? result.params : starred[param->name.substr(0, star)];
    auto [it, inserted] = target.emplace(param->name, param->value);
    if (!inserted && it->second != param->value) {
      return Errorf("content disposition: parameter %s given twice", param->name);
    }
  }

  for (const auto& [name, pieces] : starred) {
    if (std::optional<std::string> joined = joinExtended(name, pieces)) result.params[name] = std::move(*joined);
  }
  return result;
}

}  // namespace kelto
