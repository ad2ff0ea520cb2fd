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

// TRY's customisation point: how the error of a failed expression leaves the enclosing
// function. TRY and TRY_ASSIGN return ErrorPropagation<E>::propagate(error, context...), where E
// is the error type of the failed expression. The primary template turns the error into an
// Error (E is Error or converts to it, as SshError does) and wraps it in the context message
// when one is given.
//
// A layer whose functions return an error type of their own that TRY must pass on unchanged
// plugs it in by specialising ErrorPropagation for that type in the type's own header, so that
// the specialisation is seen wherever TRY meets the type. The YAML readers do this for ReadError
// (platform/yaml/read_error.h):
//
//   template <>
//   struct tessaly::ErrorPropagation<yaml::ReadError> {
//     static tl::unexpected<yaml::ReadError> propagate(yaml::ReadError error) {
//       return tl::unexpected<yaml::ReadError>(std::move(error));
//     }
//   };
//
// A specialisation without a context overload makes TRY(expr, "...") a compile error for its
// type, which is what a layer wants when its errors carry their own structure.
template <typename E>
struct ErrorPropagation {
  static tl::unexpected<Error> propagate(E error) {
    return tl::unexpected<Error>(to_error(std::move(error)));
  }

  template <typename... Args>
  static tl::unexpected<Error> propagate(E error, fmt::format_string<Args...> fmt, Args&&... args) {
    return tl::unexpected<Error>(
        to_error(std::move(error)).context(fmt::format(fmt, std::forward<Args>(args)...)));
  }

 private:
  static Error to_error(E&& error) {
    if constexpr (std::is_same_v<E, Error>) {
      return std::move(error);
    } else {
      return Error(std::move(error));
    }
  }
};

// The error type of a result (Result<T>, tl::expected<T, E>).
template <typename R>
using ErrorTypeOf = typename std::decay_t<R>::error_type;

}  // namespace tessaly

#define TESSALY_CAT_INNER_(a, b) a##b
#define TESSALY_CAT_(a, b) TESSALY_CAT_INNER_(a, b)

#define TRY(expr, ...)                                                                            \
  do {                                                                                            \
    auto tessaly_try_result_ = (expr);                                                            \
    if (!tessaly_try_result_.has_value()) {                                                       \
      return ::tessaly::ErrorPropagation<::tessaly::ErrorTypeOf<decltype(tessaly_try_result_)>>:: \
          propagate(std::move(tessaly_try_result_).error() __VA_OPT__(, ) __VA_ARGS__);           \
    }                                                                                             \
  } while (false)

#define TESSALY_TRY_ASSIGN_(tmp, lhs, expr, ...)                                          \
  auto tmp = (expr);                                                                      \
  if (!tmp.has_value()) {                                                                 \
    return ::tessaly::ErrorPropagation<::tessaly::ErrorTypeOf<decltype(tmp)>>::propagate( \
        std::move(tmp).error() __VA_OPT__(, ) __VA_ARGS__);                               \
  }                                                                                       \
  lhs = std::move(tmp).value()

#define TRY_ASSIGN(lhs, expr, ...)                                   \
  TESSALY_TRY_ASSIGN_(TESSALY_CAT_(tessaly_try_tmp_, __LINE__), lhs, \
                      expr __VA_OPT__(, ) __VA_ARGS__)
