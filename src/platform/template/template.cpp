/*
 * Builds compiled templates and runs renders of them. compile checks the six delimiters, strips
 * the final newline, lexes and parses, then keeps the body with the template's name and limits in
 * a shared Program that every copy of the Template points to. render either makes a fresh budget
 * from the program's max_iterations and the caller's stop token or spends from a budget the caller
 * passes in, runs one Renderer, and stamps the template name on any error. message turns an error
 * into text: a prefix for its kind, then its place, except for invalid settings.
 */
#include "platform/template/template.h"

#include <fmt/format.h>

#include "platform/template/ast.h"
#include "platform/template/errors.h"
#include "platform/template/lexer.h"
#include "platform/template/parser.h"
#include "platform/template/render.h"

namespace tessaly::tmpl {
namespace {

// The fallback "error" is returned only for a kind value outside the listed enumerators.
std::string_view prefix(TemplateErrorKind kind) {
  switch (kind) {
    case TemplateErrorKind::Syntax:
      return "syntax error";
    case TemplateErrorKind::UnknownFilter:
      return "unknown filter";
    case TemplateErrorKind::UnknownTest:
      return "unknown test";
    case TemplateErrorKind::UndefinedValue:
      return "undefined value";
    case TemplateErrorKind::InvalidOperation:
      return "invalid operation";
    case TemplateErrorKind::InvalidArguments:
      return "invalid arguments";
    case TemplateErrorKind::InvalidSettings:
      return "invalid settings";
    case TemplateErrorKind::Interrupted:
      return "interrupted";
  }
  return "error";
}

TemplateResult<void> check_syntax(const Syntax& syntax) {
  auto invalid = [](std::string detail) {
    return detail::make_error(TemplateErrorKind::InvalidSettings, std::move(detail));
  };
  // Start and end delimiters alternate in this table, so even indices (0, 2, 4) hold the three
  // start delimiters.
  const std::pair<std::string_view, const std::string*> delimiters[] = {
      {"variable_start", &syntax.variable_start}, {"variable_end", &syntax.variable_end},
      {"block_start", &syntax.block_start},       {"block_end", &syntax.block_end},
      {"comment_start", &syntax.comment_start},   {"comment_end", &syntax.comment_end},
  };
  for (const auto& [field, value] : delimiters) {
    if (value->empty()) return invalid(fmt::format("`{}` is empty", field));
  }
  // Only the three start delimiters are compared pairwise, so end delimiters may repeat. Example:
  // block_start set to "{{" fails with "`variable_start` and `block_start` are both "{{"".
  for (std::size_t i = 0; i < 6; i += 2) {
    for (std::size_t k = i + 2; k < 6; k += 2) {
      if (*delimiters[i].second == *delimiters[k].second) {
        return invalid(fmt::format("`{}` and `{}` are both \"{}\"", delimiters[i].first,
                                   delimiters[k].first, *delimiters[i].second));
      }
    }
  }
  return {};
}

}  // namespace

std::string TemplateError::message() const {
  if (kind == TemplateErrorKind::InvalidSettings) {
    return fmt::format("{}: {}", prefix(kind), detail);
  }
  return fmt::format("{}: {} (in {}:{})", prefix(kind), detail, name, line);
}

// The stop request is checked first, so a stopped render reports interrupted even when the
// iteration count is also exceeded. The message gives the total budget, not what is left.
TemplateResult<void> RenderBudget::refuse(std::size_t n) const {
  if (m_stop.stop_requested()) {
    return detail::make_error(TemplateErrorKind::Interrupted, "stop requested");
  }
  if (n > m_left) {
    return detail::invalid_operation(fmt::format("too many loop iterations (limit {})", m_total));
  }
  return {};
}

TemplateResult<Template> Template::compile(std::string_view source, const Settings& settings,
                                           std::string name) {
  // check_syntax, lex and parse build errors without the template name; each failure gets it here.
  auto fail = [&](TemplateError error) {
    error.name = name;
    return error;
  };
  if (auto ok = check_syntax(settings.syntax); !ok) return fail(std::move(ok).error());
  // The stripped text, not `source`, goes to both lex and parse, so both work on the same bytes.
  std::string_view text = detail::strip_final_newline(source);
  auto items = detail::lex(text, settings.syntax);
  if (!items) return fail(std::move(items).error());
  auto body = detail::parse(*items, text, settings.limits);
  if (!body) return fail(std::move(body).error());
  auto program = std::make_shared<detail::Program>();
  program->name = name;
  program->limits = settings.limits;
  program->body = std::move(*body);
  return Template(std::move(program));
}

TemplateResult<std::string> Template::render(const nlohmann::json& context,
                                             std::stop_token stop) const {
  // A budget made per call gives every render its own full max_iterations.
  RenderBudget budget(m_program->limits.max_iterations, std::move(stop));
  return render(context, budget);
}

TemplateResult<std::string> Template::render(const nlohmann::json& context,
                                             RenderBudget& budget) const {
  detail::Renderer renderer(*m_program, context, budget);
  auto result = renderer.run();
  // Errors from the Renderer get the program's name here before they reach the caller.
  if (!result) result.error().name = m_program->name;
  return result;
}

const std::string& Template::name() const { return m_program->name; }

}  // namespace tessaly::tmpl
