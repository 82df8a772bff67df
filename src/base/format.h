#pragma once

// printf-style formatting of the program's messages.
//
// Verbs: %d (integers), %s (texts; numbers print as with %v), %v (a value's
// default text: an Error's message, a bool as true/false, a number in decimal),
// %f/%g/%e (floating point), %x/%X (hexadecimal), %c (a code point), %% (a
// percent sign). Flags, width and precision work as in printf; widths count
// bytes. A verb without an argument prints "%!v(MISSING)"; arguments without a
// verb are ignored.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace kelto {

class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Float, Bool, Text };

  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  FormatArg(T v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  FormatArg(bool v) : kind_(Kind::Bool), b_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), s_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const Error& e) : kind_(Kind::Text), s_(e.message()) {}

  Kind kind() const { return kind_; }
  int64_t asSigned() const { return i_; }
  uint64_t asUnsigned() const { return u_; }
  double asFloat() const { return f_; }
  bool asBool() const { return b_; }
  std::string_view asText() const { return s_; }

 private:
  Kind kind_;
  union {
    int64_t i_;
    uint64_t u_;
    double f_;
    bool b_;
  };
  std::string_view s_;
};

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args);

// The arguments are only borrowed for the duration of the call.
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, {FormatArg(args)...});
}

// Shorthand for an Error whose message is Format(format, args...).
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error(Format(format, args...));
}

}  // namespace kelto
