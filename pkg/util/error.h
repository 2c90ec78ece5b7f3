// Errors as values.
//
// An Error is either empty (no error) or holds a message and, optionally, the
// error it wraps. Wrapping keeps the cause reachable and makes the message
// "context: cause-message", so a caller that logs an error prints the whole chain.
// Errors are cheap to copy (shared, immutable representation).
//
//   util::Error err = DoSomething();
//   if (err) return util::Wrap(err, "could not do it");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace util {

// What kind of failure, where a caller must tell failures apart.
enum class ErrorKind {
  kOther,
  kNotFound,  // a file or directory (or a path component) does not exist
};

class Error {
 public:
  Error() = default;  // no error

  // A new error with this message.
  static Error New(std::string message, ErrorKind kind = ErrorKind::kOther, int64_t code = 0);

  // True when this holds an error.
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The whole message, the chain of causes included; empty when there is no error.
  const std::string& message() const;
  // The wrapped error; empty when there is none.
  Error cause() const;
  // The kind of this error, or of the innermost error it wraps that has one.
  ErrorKind kind() const;
  // A numeric code of the failing layer (HRESULT, errno, Windows error), 0 if none.
  // Of this error, or of the innermost error it wraps that has one.
  int64_t code() const;

  bool is_not_found() const { return kind() == ErrorKind::kNotFound; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  friend Error Wrap(const Error& cause, std::string context);
  std::shared_ptr<const Rep> rep_;
};

// "context: cause". The cause stays reachable through cause().
Error Wrap(const Error& cause, std::string context);

// Formatted variants. Data always goes in as arguments, never as the format.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(cause, fmt::format(format, std::forward<Args>(args)...));
}

// A value or an error. As with a pair of results, the value is the zero value of
// its type whenever there is an error, and may be read anyway.
template <typename T>
struct Result {
  T value{};
  Error error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit, as a return value
  Result(Error e) : error(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), error(std::move(e)) {}

  bool ok() const { return !error; }
};

}  // namespace util

template <>
struct fmt::formatter<util::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const util::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
