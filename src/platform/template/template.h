#pragma once
// A Jinja-style template engine with configurable delimiters and strict handling of undefined
// values. Templates cannot read files (there is no loader) and no filter, test or function can be
// added: the built-in set is fixed. A compiled Template is immutable; render() is const and keeps
// no state between calls, so one Template may be rendered from several threads at once.

#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::tmpl {

// The six delimiters; the defaults are Jinja's.
struct Syntax {
  std::string variable_start{"{{"};
  std::string variable_end{"}}"};
  std::string block_start{"{%"};
  std::string block_end{"%}"};
  std::string comment_start{"{#"};
  std::string comment_end{"#}"};
};

// Bounds that keep hostile templates and values from exhausting the stack or memory.
struct Limits {
  std::size_t max_depth = 256;               // nesting of expressions and of blocks
  std::size_t max_value_depth = 512;         // nesting of a value stored into a namespace
  std::size_t max_range = 100'000;           // items produced by range()
  std::size_t max_output_bytes = 64u << 20;  // any text the engine builds
  // Per render: loop iterations, counted as the items a loop walks, together with the items that
  // range, list repetition and the filters walking a list or text (first, last, join, list, sort,
  // reverse, trim, replace) make or walk. Nested loops multiply quickly; this ends them.
  std::size_t max_iterations = 10'000'000;
};

struct Settings {
  Syntax syntax;
  Limits limits;
};

enum class TemplateErrorKind {
  Syntax,
  UnknownFilter,
  UnknownTest,
  UndefinedValue,
  InvalidOperation,
  InvalidArguments,
  InvalidSettings,
  Interrupted,  // the caller's stop token fired
};

// One failure of compile or render. `detail` is the text after the kind's prefix, `name` the
// template name given to compile, `line` the 1-based line of the failing construct (0 for
// invalid_settings, which has no place).
struct TemplateError {
  TemplateErrorKind kind = TemplateErrorKind::Syntax;
  std::string detail;
  std::string name;
  std::size_t line = 0;

  // "undefined value: `values.x` (in <string>:3)"; invalid settings carry no place.
  std::string message() const;
};

template <typename T>
class [[nodiscard]] TemplateResult : public tl::expected<T, TemplateError> {
 public:
  using Base = tl::expected<T, TemplateError>;
  using Base::Base;

  TemplateResult(TemplateError error)  // NOLINT(google-explicit-constructor)
      : Base(tl::unexpect, std::move(error)) {}
  TemplateResult(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  TemplateResult(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

// What renders may still spend: loop iterations (Limits::max_iterations for one render) and the
// caller's stop request, which ends a render at its next expression or loop iteration. Renders
// given one budget share it, one after the other (not from several threads at once).
class RenderBudget {
 public:
  RenderBudget(std::size_t iterations, std::stop_token stop)
      : m_total(iterations), m_left(iterations), m_stop(std::move(stop)) {}

  // Counts `n` iterations (none: only the stop request is looked at). Fails with "too many loop
  // iterations (limit {})" once more than the budget is spent, and with interrupted ("stop
  // requested") once a stop was requested.
  TemplateResult<void> spend(std::size_t n = 0) {
    if (n > m_left || m_stop.stop_requested()) return refuse(n);
    m_left -= n;
    return {};
  }

 private:
  TemplateResult<void> refuse(std::size_t n) const;

  std::size_t m_total;
  std::size_t m_left;
  std::stop_token m_stop;
};

namespace detail {
struct Program;
}

class Template {
 public:
  // Parses `source` with the delimiters of `settings`. Fails with invalid_settings for an empty
  // delimiter or two equal start delimiters, with a syntax error (line of the offending construct)
  // for malformed text, and with unknown_filter / unknown_test / invalid_arguments for a filter or
  // test that does not exist or gets the wrong arguments, in every branch, reached or not.
  static TemplateResult<Template> compile(std::string_view source, const Settings& settings,
                                          std::string name = "<string>");

  // Renders against `context`, which must be a JSON object; its keys are the variables. Returns
  // the whole output, or the first error and no output. A stop requested on `stop` ends the
  // render with an interrupted error; the render has a budget of Limits::max_iterations.
  TemplateResult<std::string> render(const nlohmann::json& context,
                                     std::stop_token stop = {}) const;
  // The same, spending from a budget shared with other renders.
  TemplateResult<std::string> render(const nlohmann::json& context, RenderBudget& budget) const;

  const std::string& name() const;

 private:
  explicit Template(std::shared_ptr<const detail::Program> program)
      : m_program(std::move(program)) {}

  std::shared_ptr<const detail::Program> m_program;
};

}  // namespace tessaly::tmpl
