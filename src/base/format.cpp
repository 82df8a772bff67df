/*
 * Expands printf-style templates in two stages. FormatArgs scans the template, copies plain text
 * and parses each verb into a Spec, which formatOne then applies to the next argument. There the
 * argument's own kind is looked at first and the verb second, so a verb that doesn't suit the
 * argument never makes snprintf read a value of the wrong type. Numbers mostly go to snprintf
 * through printfOne, while texts, bools and code points go through padText.
 */
#include "base/format.h"

#include <charconv>
#include <cstdio>

#include "base/utf8.h"

namespace kelto {
namespace {

// One parsed verb. The parts stay as written in the template so that printfOne can paste them into
// a C format; an empty part was not given.
struct Spec {
  std::string flags;
  std::string width;
  std::string precision;  // including the leading '.'
  char verb = 0;
};

// Runs snprintf with a spec rebuilt from its parts and the given C verb.
template <typename T>
std::string printfOne(const Spec& spec, std::string_view cVerb, T value) {
  // Flags "-", width "8", precision ".2" and verb "f" give "%-8.2f".
  std::string fmt = "%" + spec.flags + spec.width + spec.precision + std::string(cVerb);
  char small[128];
  int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
  if (n < 0) return {};
  // snprintf returns the length without the terminator, so 127 characters still fit in the buffer
  // and 128 do not.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // The extra byte holds the terminator, which the resize below drops again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt.c_str(), value);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Precision cuts the text first, then width pads it, both in bytes: "%-6.3s" with "abcdef" gives
// "abc" and three blanks.
std::string padText(const Spec& spec, std::string_view text) {
  std::string_view shown = text;
  if (!spec.precision.empty()) {
    size_t limit = 0;
    // The + 1 skips the '.'; FormatArgs makes sure a digit follows it.
    std::from_chars(spec.precision.data() + 1, spec.precision.data() + spec.precision.size(), limit);
    if (shown.size() > limit) shown = shown.substr(0, limit);
  }
  size_t width = 0;
  if (!spec.width.empty()) std::from_chars(spec.width.data(), spec.width.data() + spec.width.size(), width);
  if (shown.size() >= width) return std::string(shown);
  std::string pad(width - shown.size(), ' ');
  bool left = spec.flags.find('-') != std::string::npos;
  return left ? std::string(shown) + pad : pad + std::string(shown);
}

// Shortest text that reads back as the same double, as %v prints floats.
std::string shortestFloat(double v) {
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string formatOne(const Spec& spec, const FormatArg& arg) {
  using Kind = FormatArg::Kind;
  switch (arg.kind()) {
    case Kind::Signed:
      switch (spec.verb) {
        // Negative numbers print as 64-bit two's complement: -1 gives sixteen f's, even from a
        // narrower type.
        case 'x': return printfOne(spec, "llx", static_cast<unsigned long long>(arg.asSigned()));
        case 'X': return printfOne(spec, "llX", static_cast<unsigned long long>(arg.asSigned()));
        case 'c': return padText(spec, EncodeUtf8(static_cast<char32_t>(arg.asSigned())));
        case 'f': case 'g': case 'e':
          return printfOne(spec, std::string(1, spec.verb), static_cast<double>(arg.asSigned()));
        default: return printfOne(spec, "lld", static_cast<long long>(arg.asSigned()));
      }
    case Kind::Unsigned:
      switch (spec.verb) {
        case 'x': return printfOne(spec, "llx", static_cast<unsigned long long>(arg.asUnsigned()));
        case 'X': return printfOne(spec, "llX", static_cast<unsigned long long>(arg.asUnsigned()));
        case 'c': return padText(spec, EncodeUtf8(static_cast<char32_t>(arg.asUnsigned())));
        case 'f': case 'g': case 'e':
          return printfOne(spec, std::string(1, spec.verb), static_cast<double>(arg.asUnsigned()));
        default: return printfOne(spec, "llu", static_cast<unsigned long long>(arg.asUnsigned()));
      }
    case Kind::Float:
      switch (spec.verb) {
        case 'f': case 'g': case 'e':
          return printfOne(spec, std::string(1, spec.verb), arg.asFloat());
        // The cast drops the fraction, so 2.9 prints as 2.
        case 'd': return printfOne(spec, "lld", static_cast<long long>(arg.asFloat()));
        default:
          // A precision asks for a fixed number of significant digits, which the shortest form
          // cannot give: "%.3v" of 3.14159 prints 3.14.
          if (!spec.precision.empty()) return printfOne(spec, "g", arg.asFloat());
          return padText(spec, shortestFloat(arg.asFloat()));
      }
    case Kind::Bool:
      return padText(spec, arg.asBool() ? "true" : "false");
    case Kind::Text:
      return padText(spec, arg.asText());
  }
  return {};
}

}  // namespace

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    // A leading 0 is taken here as a flag, so "%05d" parses as flag "0" and width "5".
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
      spec.flags += format[i++];
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') spec.width += format[i++];
    if (i < format.size() && format[i] == '.') {
      spec.precision += format[i++];
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') spec.precision += format[i++];
      // A lone dot means precision zero, as in printf.
      if (spec.precision.size() == 1) spec.precision += '0';
    }
    // The template ended inside a verb: "50%" prints "50%!(NOVERB)".
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i++];
    if (next == args.end()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    // Each verb that gets here uses up one argument, whether or not it suits it; "%%" was handled
    // above and uses none.
    out += formatOne(spec, *next++);
  }
  return out;
}

}  // namespace kelto
