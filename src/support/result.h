#pragma once
// Result<T>: a value or an Error. Errors are values in this project; no exception crosses a
// module boundary. TRY and TRY_ASSIGN propagate a failure, optionally adding a context message
// that is formatted only when the failure happens:
//
//   TRY(write_file(path, text));
//   TRY(write_file(path, text), "Failed to write config file '{}'", path);
//   TRY_ASSIGN(auto text, read_file(path), "Failed to read '{}'", path);

#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

#include "support/error.h"

namespace tessaly {

template <typename T = void>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;

  Result(Error error)
      : Base(tl::unexpect, std::move(error)) {}     // NOLINT(google-explicit-constructor)
  Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)

  // On failure, wraps the error in a context message; a success passes through.
  template <typename... Args>
  Result with_context(fmt::format_string<Args...> fmt, Args&&... args) && {
    if (this->has_value()) {
      return std::move(*this);
    }
    return std::move(this->error()).context(fmt::format(fmt, std::forward<Args>(args)...));
  }
};

// A successful Result<void>.
inline Result<void> ok() { return {}; }

namespace detail {

inline tl::unexpected<Error> fail_with(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

template <typename... Args>
tl::unexpected<Error> fail_with(Error error, fmt::format_string<Args...> fmt, Args&&... args) {
  return tl::unexpected<Error>(
      std::move(error).context(fmt::format(fmt, std::forward<Args>(args)...)));
}

// Converts another error type (ConfigError, SshError, ...) through its Error conversion.
template <typename E>
Error to_error(E&& error) {
  if constexpr (std::is_same_v<std::decay_t<E>, Error>) {
    return std::forward<E>(error);
  } else {
    return Error(std::forward<E>(error));
  }
}

}  // namespace detail
}  // namespace tessaly

#define TESSALY_CAT_INNER_(a, b) a##b
#define TESSALY_CAT_(a, b) TESSALY_CAT_INNER_(a, b)

#define TRY(expr, ...)                                                         \
  do {                                                                         \
    auto tessaly_try_result_ = (expr);                                         \
    if (!tessaly_try_result_.has_value()) {                                    \
      return ::tessaly::detail::fail_with(::tessaly::detail::to_error(         \
          std::move(tessaly_try_result_).error()) __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                          \
  } while (false)

#define TESSALY_TRY_ASSIGN_(tmp, lhs, expr, ...)                                            \
  auto tmp = (expr);                                                                        \
  if (!tmp.has_value()) {                                                                   \
    return ::tessaly::detail::fail_with(::tessaly::detail::to_error(std::move(tmp).error()) \
                                            __VA_OPT__(, ) __VA_ARGS__);                    \
  }                                                                                         \
  lhs = std::move(tmp).value()

#define TRY_ASSIGN(lhs, expr, ...)                                   \
  TESSALY_TRY_ASSIGN_(TESSALY_CAT_(tessaly_try_tmp_, __LINE__), lhs, \
                      expr __VA_OPT__(, ) __VA_ARGS__)
