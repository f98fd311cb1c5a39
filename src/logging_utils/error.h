#pragma once
// quelto::Error is the library's error value: a human-readable message,
// optionally wrapping the error that caused it. Its text is the outermost
// message first, then each cause, joined by ": ". Fallible functions return
// quelto::Result<T>; errors never travel as exceptions inside the library.
// An error that an OS call reported keeps its errno (and the file the call
// concerned, when known), so that the bindings can raise the matching
// exception. Errors are immutable values and may be copied across threads.

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quelto {

// What an OS call reported: its errno and, when it concerned one, the file.
struct OsFailure {
  int error_number = 0;
  std::string path;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  Error(std::string message, OsFailure os) : message_(std::move(message)), os_(std::move(os)) {}

  // This level's message only, without causes.
  const std::string& message() const { return message_; }
  // The wrapped error, or null at the end of the chain.
  const Error* cause() const { return cause_.get(); }
  // The whole chain: "outer: cause: root cause".
  std::string to_string() const;
  // The OS failure behind this error: its own, else its nearest cause's;
  // null when no OS call failed.
  const OsFailure* os_failure() const;

 private:
  std::string message_;
  // Shared so that copying an error never copies its chain.
  std::shared_ptr<const Error> cause_;
  std::optional<OsFailure> os_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthands for the failing branch of a Result.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}
// Wraps `cause` under a new outer message.
inline std::unexpected<Error> fail_with_cause(std::string message, Error cause) {
  return std::unexpected<Error>(std::in_place, std::move(message), std::move(cause));
}

// The operating system's error `error_number` (an errno value), as
// "Address already in use (os error 98)", about the file `path` if given.
Error os_error(int error_number, std::string path = {});

}  // namespace quelto
