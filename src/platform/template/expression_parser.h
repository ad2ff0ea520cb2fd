#pragma once
// Parses the expression inside one tag, from its tokens. Filters and tests are resolved here, so
// an unknown name or a wrong argument list fails compilation even in a branch that never runs.
// Nesting is bounded by Limits::max_depth: brackets and unary prefixes while parsing, and the
// height of every node built.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/template/ast.h"
#include "platform/template/lexer.h"

namespace tessaly::tmpl::detail {

class ExpressionParser {
 public:
  ExpressionParser(std::string_view source, const Limits& limits)
      : m_source(source), m_limits(limits) {}

  // Starts on the tokens of `item`, a tag.
  void start_tag(const Item& item);

  TemplateResult<ExprPtr> parse_expression(bool with_condition = true);

  // The token stream of the current tag.
  const Token& peek(std::size_t ahead = 0) const;
  const Token& next();
  bool at_op(std::string_view op, std::size_t ahead = 0) const;
  bool at_name(std::string_view word) const;
  bool accept_op(std::string_view op);
  bool accept_name(std::string_view word);
  TemplateError unexpected(std::string_view wanted) const;
  TemplateResult<void> expect_op(std::string_view op);
  TemplateResult<void> expect_end();
  TemplateResult<std::string> expect_name();
  TemplateError too_deep(std::size_t line) const;

 private:
  using Json = nlohmann::json;

  struct Nest {
    std::size_t& depth;
    ~Nest() { --depth; }
  };
  TemplateResult<void> enter(std::size_t line);
  ExprPtr node(ExprKind kind, std::size_t line);
  // Sets the height and the source text of a finished node; fails past the nesting limit.
  TemplateResult<ExprPtr> finish(ExprPtr e, std::size_t begin);
  template <typename Next>
  TemplateResult<ExprPtr> parse_logical(std::string_view word, ExprKind kind, Next parse_next);
  TemplateResult<ExprPtr> parse_or();
  TemplateResult<ExprPtr> parse_and();
  TemplateResult<ExprPtr> parse_not();
  TemplateResult<ExprPtr> parse_compare();
  struct OpEntry {
    std::string_view text;
    BinaryOp op;
  };
  template <typename Next>
  TemplateResult<ExprPtr> parse_binary(std::initializer_list<OpEntry> ops, Next parse_next);
  TemplateResult<ExprPtr> parse_sum();
  TemplateResult<ExprPtr> parse_concat();
  TemplateResult<ExprPtr> parse_product();
  TemplateResult<ExprPtr> parse_power();
  TemplateResult<ExprPtr> parse_unary_filtered();
  TemplateResult<ExprPtr> parse_unary(bool with_filters);
  TemplateResult<ExprPtr> parse_postfix(ExprPtr e, std::size_t begin);
  // After `(`: positional arguments, then `name=value` keywords, then `)`.
  TemplateResult<void> parse_arguments(std::vector<ExprPtr>& positional,
                                       std::vector<std::pair<std::string, ExprPtr>>& keywords,
                                       std::size_t line);
  // Binds arguments to the builtin's parameters: operands become subject + one per parameter.
  TemplateResult<void> bind(Expr& e, std::vector<ExprPtr> positional,
                            std::vector<std::pair<std::string, ExprPtr>> keywords,
                            std::size_t line);
  TemplateResult<ExprPtr> parse_filters(ExprPtr e, std::size_t begin);
  ExprPtr literal(Json value, std::size_t line);
  TemplateResult<ExprPtr> parse_primary();

  std::string_view m_source;
  const Limits& m_limits;
  const std::vector<Token>* m_tokens = nullptr;
  std::size_t m_at = 0;
  std::string m_end_text;
  std::size_t m_depth = 0;
};

// Words that cannot be used as names: and, or, not, if, else, in, is.
bool is_reserved(std::string_view word);

}  // namespace tessaly::tmpl::detail
