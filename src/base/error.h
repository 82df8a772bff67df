#pragma once

// Failures are values: an Error carries one message text, and Result<T> holds
// either a value or an Error. Nothing in the project throws across its own
// interfaces; exceptions from libraries are caught where they are called.
//
// The text is for people. Callers that act on what went wrong (wait out a
// network outage, say) look at the kind, which the text may not show.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelto {

enum class ErrorKind {
  Other,
  // Failures of a network transfer (net/transfer_error.h).
  CannotConnect,     // refused, or the server's network is unreachable
  HostNotFound,      // the name does not resolve
  ConnectionLost,    // reset or closed before the answer was whole
  TimedOut,          // connect, TLS handshake or the answer's head took too long
  Tls,               // handshake or certificate
  TooManyRedirects,
  BadAnswer,         // what came back is no usable HTTP answer
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Only meaningful when !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only meaningful when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace kelto
