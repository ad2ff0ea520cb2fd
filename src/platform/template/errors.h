#pragma once
// Error construction and propagation inside the engine. Errors are built without the template
// name (the public entry points add it) and, where the failing construct is not known yet, without
// a line (the evaluator fills in the line of the node it was evaluating).

#include <cstddef>
#include <string>
#include <utility>

#include "platform/template/template.h"

namespace tessaly::tmpl::detail {

inline TemplateError make_error(TemplateErrorKind kind, std::string detail, std::size_t line = 0) {
  return TemplateError{kind, std::move(detail), {}, line};
}
inline TemplateError syntax_error(std::string detail, std::size_t line) {
  return make_error(TemplateErrorKind::Syntax, std::move(detail), line);
}
inline TemplateError invalid_operation(std::string detail, std::size_t line = 0) {
  return make_error(TemplateErrorKind::InvalidOperation, std::move(detail), line);
}
inline TemplateError invalid_arguments(std::string detail, std::size_t line = 0) {
  return make_error(TemplateErrorKind::InvalidArguments, std::move(detail), line);
}

}  // namespace tessaly::tmpl::detail

// The engine's own forms of TRY / TRY_ASSIGN, for TemplateResult.
#define TMPL_TRY(expr)                                            \
  do {                                                            \
    auto tmpl_try_result_ = (expr);                               \
    if (!tmpl_try_result_.has_value()) {                          \
      return tl::unexpected(std::move(tmpl_try_result_).error()); \
    }                                                             \
  } while (false)

#define TMPL_CAT_INNER_(a, b) a##b
#define TMPL_CAT_(a, b) TMPL_CAT_INNER_(a, b)
#define TMPL_TRY_ASSIGN_(tmp, lhs, expr)           \
  auto tmp = (expr);                               \
  if (!tmp.has_value()) {                          \
    return tl::unexpected(std::move(tmp).error()); \
  }                                                \
  lhs = std::move(tmp).value()
#define TMPL_TRY_ASSIGN(lhs, expr) \
  TMPL_TRY_ASSIGN_(TMPL_CAT_(tmpl_try_tmp_, __COUNTER__), lhs, expr)
