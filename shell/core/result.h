#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zorvane {

// Failures cross the core's boundary as values carrying the text the page
// will show; nothing in the core throws at its callers.
struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const std::string& error() const { return std::get<Error>(state_).message; }

 private:
  std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;

inline Status success() { return Done{}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace zorvane
