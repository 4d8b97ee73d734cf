// Failures are values: `Error` carries a message and an optional cause chain,
// `Result<T, E>` holds either a value or an error, and `VARNOK_TRY` hands an
// error back to the caller.
#pragma once

#include <cassert>
#include <concepts>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace varnok {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  // The next error in the chain, or null.
  const Error* cause() const { return cause_.get(); }

  // Wraps this error as the cause of a new outer error.
  Error context(std::string outer) const& { return Error(std::move(outer), *this); }
  Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

  // The message, then one "  caused by: " line per cause, outermost first.
  std::string to_string() const;
  // The message and every cause on one line, "error: cause: cause", for a log field or a
  // reply that must not break.
  std::string one_line() const;

  friend bool operator==(const Error& a, const Error& b);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

// A module error type converts to `Error` when it offers `to_error()`.
template <typename E>
concept ConvertibleError = requires(const E& e) {
  { e.to_error() } -> std::convertible_to<Error>;
};

template <typename E>
Error to_error(const E& e) {
  if constexpr (std::same_as<E, Error>) {
    return e;
  } else {
    return e.to_error();
  }
}

// Tag wrapper so that a `Result<E, E>`-like ambiguity never arises and error
// construction reads clearly at the return site: `return Err(...)` is optional;
// plain `return SomeError{...}` works whenever T and E differ.
template <typename E>
struct Err {
  E error;
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : data_(std::in_place_index<0>, value) {}
  Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(const E& error) requires(!std::same_as<T, E>) : data_(std::in_place_index<1>, error) {}
  Result(E&& error) requires(!std::same_as<T, E>) : data_(std::in_place_index<1>, std::move(error)) {}
  template <typename F>
  Result(Err<F> err) : data_(std::in_place_index<1>, convert(std::move(err.error))) {}
  // Values convertible to T (a string literal for std::string, say).
  template <typename U>
    requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, T> &&
             !std::same_as<std::remove_cvref_t<U>, E> && !std::convertible_to<U&&, E>)
  Result(U&& value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // A result of another error type whose error converts to ours (value types equal).
  template <typename F>
    requires(!std::same_as<F, E>)
  Result(Result<T, F>&& other)
      : data_(other.ok() ? Data(std::in_place_index<0>, std::move(other).value())
                         : Data(std::in_place_index<1>, convert(std::move(other).error()))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return check_value(), std::get<0>(data_); }
  const T& value() const& { return check_value(), std::get<0>(data_); }
  T&& value() && { return check_value(), std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return check_error(), std::get<1>(data_); }
  const E& error() const& { return check_error(), std::get<1>(data_); }
  E&& error() && { return check_error(), std::get<1>(std::move(data_)); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(data_) : std::move(fallback); }

 private:
  using Data = std::variant<T, E>;
  template <typename F>
  static E convert(F&& f) {
    if constexpr (std::convertible_to<F&&, E>) {
      return E(std::forward<F>(f));
    } else {
      return to_error(f);
    }
  }
  void check_value() const;
  void check_error() const;
  Data data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(const E& error) : error_(error) {}
  Result(E&& error) : error_(std::move(error)) {}
  template <typename F>
  Result(Err<F> err) : error_(convert(std::move(err.error))) {}
  template <typename F>
    requires(!std::same_as<F, E>)
  Result(Result<void, F>&& other) {
    if (!other.ok()) error_.emplace(convert(std::move(other).error()));
  }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const;

  E& error() & { return check_error(), *error_; }
  const E& error() const& { return check_error(), *error_; }
  E&& error() && { return check_error(), std::move(*error_); }

 private:
  template <typename F>
  static E convert(F&& f) {
    if constexpr (std::convertible_to<F&&, E>) {
      return E(std::forward<F>(f));
    } else {
      return to_error(f);
    }
  }
  void check_error() const;
  std::optional<E> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

namespace detail {
[[noreturn]] void bad_result_access(bool wanted_value, const std::string& detail);
template <typename E>
std::string describe(const E& e) {
  if constexpr (std::same_as<E, Error>) {
    return e.to_string();
  } else if constexpr (ConvertibleError<E>) {
    return e.to_error().to_string();
  } else {
    return "(error)";
  }
}
}  // namespace detail

template <typename T, typename E>
void Result<T, E>::check_value() const {
  if (!ok()) detail::bad_result_access(true, detail::describe(std::get<1>(data_)));
}
template <typename T, typename E>
void Result<T, E>::check_error() const {
  if (ok()) detail::bad_result_access(false, {});
}
template <typename E>
void Result<void, E>::value() const {
  if (!ok()) detail::bad_result_access(true, detail::describe(*error_));
}
template <typename E>
void Result<void, E>::check_error() const {
  if (ok()) detail::bad_result_access(false, {});
}

}  // namespace varnok

// Evaluates a Result; on error returns the error (converted to the caller's
// error type) from the enclosing function, else yields the value.
#define VARNOK_TRY(expr)                                          \
  ({                                                              \
    auto _varnok_try_result = (expr);                             \
    if (!_varnok_try_result.ok())                                 \
      return ::varnok::Err{std::move(_varnok_try_result).error()}; \
    std::move(_varnok_try_result).value();                        \
  })
