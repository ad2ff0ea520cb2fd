#pragma once
// Evaluation errors are values: `&&`, `||` and the macros must be able to absorb them.

#include <string>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "platform/cel/value.h"

namespace tessaly::cel {

enum class ErrorKind {
  UndeclaredReference,
  NoSuchKey,
  NoMatchingOverload,
  DivisionByZero,
  ModulusByZero,
  Overflow,
  InvalidArgument,
  LimitExceeded,
};

// `message` never holds a data value: only names, kinds and literals written in the expression.
struct EvalError {
  ErrorKind kind = ErrorKind::InvalidArgument;
  std::string message;
  std::string name;  // the identifier of an UndeclaredReference
};

using EvalResult = tl::expected<Value, EvalError>;

inline tl::unexpected<EvalError> eval_fail(ErrorKind kind, std::string message) {
  return tl::unexpected<EvalError>(EvalError{kind, std::move(message), {}});
}

std::string_view error_kind_name(ErrorKind kind);

}  // namespace tessaly::cel
