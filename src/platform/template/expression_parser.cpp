/*
 * Turns the tokens of one tag into Expr trees by recursive descent, once start_tag has pointed the
 * parser at that tag. Each precedence level calls the next tighter one: the conditional, or, and,
 * not, comparisons, + and -, ~, the multiplicative operators and **, then signs, postfix access
 * and filters or tests. Two guards keep trees within Limits::max_depth: enter counts nested
 * brackets, calls and prefix operators, and finish gives each node a height, rejects tall ones and
 * records its source text. Filters and tests are resolved to builtins here, and bind lays out
 * their arguments by parameter.
 */
#include "platform/template/expression_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/template/builtins.h"
#include "platform/template/errors.h"
#include "platform/template/text.h"

namespace tessaly::tmpl::detail {
namespace {

// true, false and none are not reserved; parse_primary turns them into literals.
constexpr std::array<std::string_view, 7> k_reserved{"and", "or", "not", "if", "else", "in", "is"};

std::string describe(const Token& token) {
  if (token.kind == TokenKind::String) return "a string";
  return fmt::format("`{}`", token.text);
}

}  // namespace

bool is_reserved(std::string_view word) {
  return std::find(k_reserved.begin(), k_reserved.end(), word) != k_reserved.end();
}

// Needs a non-empty token list whose last token ends the tag; its text is what expect_end asks
// for, and cursor and depth restart at zero for every tag.
void ExpressionParser::start_tag(const Item& item) {
  m_tokens = &item.tokens;
  m_at = 0;
  m_end_text = item.tokens.back().text;
  m_depth = 0;
}

// Looking ahead past the end yields the last token, so lookahead never reads out of range.
const Token& ExpressionParser::peek(std::size_t ahead) const {
  std::size_t at = std::min(m_at + ahead, m_tokens->size() - 1);
  return (*m_tokens)[at];
}

const Token& ExpressionParser::next() {
  const Token& token = peek();
  if (m_at + 1 < m_tokens->size()) ++m_at;
  return token;
}

bool ExpressionParser::at_op(std::string_view op, std::size_t ahead) const {
  return peek(ahead).kind == TokenKind::Op && peek(ahead).text == op;
}

bool ExpressionParser::at_name(std::string_view word) const {
  return peek().kind == TokenKind::Name && peek().text == word;
}

bool ExpressionParser::accept_op(std::string_view op) {
  if (!at_op(op)) return false;
  next();
  return true;
}

bool ExpressionParser::accept_name(std::string_view word) {
  if (!at_name(word)) return false;
  next();
  return true;
}

// Produces messages such as expected `]`, got `,` at the current token's line.
TemplateError ExpressionParser::unexpected(std::string_view wanted) const {
  return syntax_error(fmt::format("expected {}, got {}", wanted, describe(peek())), peek().line);
}

TemplateResult<void> ExpressionParser::expect_op(std::string_view op) {
  if (!accept_op(op)) return unexpected(fmt::format("`{}`", op));
  return {};
}

TemplateResult<void> ExpressionParser::expect_end() {
  if (peek().kind != TokenKind::End) return unexpected(fmt::format("`{}`", m_end_text));
  return {};
}

TemplateResult<std::string> ExpressionParser::expect_name() {
  if (peek().kind != TokenKind::Name) return unexpected("a name");
  return next().text;
}

TemplateError ExpressionParser::too_deep(std::size_t line) const {
  return syntax_error(fmt::format("too deeply nested (limit {})", m_limits.max_depth), line);
}

// The limit is checked before counting, so with max_depth 3 a fourth level entered without leaving
// fails; callers hold a Nest over m_depth after each successful enter.
TemplateResult<void> ExpressionParser::enter(std::size_t line) {
  if (m_depth >= m_limits.max_depth) return too_deep(line);
  ++m_depth;
  return {};
}

ExprPtr ExpressionParser::node(ExprKind kind, std::size_t line) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  e->line = line;
  return e;
}

// Height is 1 + the tallest operand; names stay 0 and literals never come through here, while an
// empty list, dict or call still gets 1. Null operands, the optional slots bind left unfilled, are
// skipped. Example: `a + b` has height 1 and `(a + b) * c` height 2. This check, not enter, bounds
// left-leaning chains such as a + b + c + ..., which never deepen the parser's recursion.
TemplateResult<ExprPtr> ExpressionParser::finish(ExprPtr e, std::size_t begin) {
  std::size_t height = 0;
  bool any = false;
  for (const ExprPtr& operand : e->operands) {
    if (operand) height = std::max(height, operand->height), any = true;
  }
  for (const auto& keyword : e->keywords) height = std::max(height, keyword.second->height);
  if (any || !e->keywords.empty() || e->kind == ExprKind::List || e->kind == ExprKind::Dict ||
      e->kind == ExprKind::Call) {
    e->height = height + 1;
  }
  if (e->height > m_limits.max_depth) return too_deep(e->line);
  std::size_t end = m_at > 0 ? (*m_tokens)[m_at - 1].end : begin;
  // origin spans from begin to the end of the last consumed token, collapsed by
  // collapse_source_text.
  if (end > begin) e->origin = collapse_source_text(m_source.substr(begin, end - begin));
  return e;
}

// Handles `value if condition else other`; the condition is parsed at `or` level and the else part
// recurses, so `a if b else c if d else e` nests to the right, each level counted by enter.
// Without else the node has two operands.
TemplateResult<ExprPtr> ExpressionParser::parse_expression(bool with_condition) {
  std::size_t begin = peek().begin;
  std::size_t line = peek().line;
  TMPL_TRY_ASSIGN(ExprPtr value, parse_or());
  if (!with_condition || !at_name("if")) return value;
  next();
  auto e = node(ExprKind::Condition, line);
  e->operands.push_back(std::move(value));
  TMPL_TRY_ASSIGN(ExprPtr condition, parse_or());
  e->operands.push_back(std::move(condition));
  if (accept_name("else")) {
    TMPL_TRY(enter(peek().line));
    Nest nest{m_depth};
    TMPL_TRY_ASSIGN(ExprPtr otherwise, parse_expression());
    e->operands.push_back(std::move(otherwise));
  }
  return finish(std::move(e), begin);
}

// Left associative: `a or b or c` builds Or(Or(a, b), c), every node keeping the line and start
// offset of the first operand.
template <typename Next>
TemplateResult<ExprPtr> ExpressionParser::parse_logical(std::string_view word, ExprKind kind,
                                                        Next parse_next) {
  std::size_t begin = peek().begin;
  std::size_t line = peek().line;
  TMPL_TRY_ASSIGN(ExprPtr left, (this->*parse_next)());
  while (accept_name(word)) {
    TMPL_TRY_ASSIGN(ExprPtr right, (this->*parse_next)());
    auto e = node(kind, line);
    e->operands.push_back(std::move(left));
    e->operands.push_back(std::move(right));
    TMPL_TRY_ASSIGN(left, finish(std::move(e), begin));
  }
  return left;
}

TemplateResult<ExprPtr> ExpressionParser::parse_or() {
  return parse_logical("or", ExprKind::LogicalOr, &ExpressionParser::parse_and);
}

TemplateResult<ExprPtr> ExpressionParser::parse_and() {
  return parse_logical("and", ExprKind::LogicalAnd, &ExpressionParser::parse_not);
}

// `not` binds looser than comparisons, so `not a == b` negates the comparison; `not not x`
// recurses once per word, each counted by enter.
TemplateResult<ExprPtr> ExpressionParser::parse_not() {
  if (!at_name("not")) return parse_compare();
  std::size_t begin = peek().begin;
  std::size_t line = next().line;
  TMPL_TRY(enter(line));
  Nest nest{m_depth};
  auto e = node(ExprKind::LogicalNot, line);
  TMPL_TRY_ASSIGN(ExprPtr operand, parse_not());
  e->operands.push_back(std::move(operand));
  return finish(std::move(e), begin);
}

// Chained comparisons form one flat Compare node: `a < b <= c` gives operands a, b, c and ops Lt,
// Le. As the chain adds no height, its operand count is capped by max_depth directly.
TemplateResult<ExprPtr> ExpressionParser::parse_compare() {
  std::size_t begin = peek().begin;
  std::size_t line = peek().line;
  TMPL_TRY_ASSIGN(ExprPtr first, parse_sum());
  ExprPtr e;
  while (true) {
    CompareOp op;
    // at_op compares whole token text, so `<` does not match a `<=` token and the order of these
    // checks does not matter.
    if (accept_op("==")) {
      op = CompareOp::Eq;
    } else if (accept_op("!=")) {
      op = CompareOp::Ne;
    } else if (accept_op("<")) {
      op = CompareOp::Lt;
    } else if (accept_op("<=")) {
      op = CompareOp::Le;
    } else if (accept_op(">")) {
      op = CompareOp::Gt;
    } else if (accept_op(">=")) {
      op = CompareOp::Ge;
    } else if (accept_name("in")) {
      op = CompareOp::In;
    } else if (at_name("not") && peek(1).kind == TokenKind::Name && peek(1).text == "in") {
      next();
      next();
      op = CompareOp::NotIn;
    } else {
      break;
    }
    if (!e) {
      e = node(ExprKind::Compare, line);
      e->operands.push_back(std::move(first));
    }
    e->compare_ops.push_back(op);
    TMPL_TRY_ASSIGN(ExprPtr right, parse_sum());
    e->operands.push_back(std::move(right));
    if (e->operands.size() > m_limits.max_depth) return too_deep(line);
  }
  if (!e) return first;
  return finish(std::move(e), begin);
}

// Every level built here is left associative, `**` included: `2 ** 3 ** 2` parses as (2 ** 3) **
// 2. Each pass looks up the current token in the table, then parses the right operand at the next
// tighter level.
template <typename Next>
TemplateResult<ExprPtr> ExpressionParser::parse_binary(std::initializer_list<OpEntry> ops,
                                                       Next parse_next) {
  std::size_t begin = peek().begin;
  std::size_t line = peek().line;
  TMPL_TRY_ASSIGN(ExprPtr left, (this->*parse_next)());
  while (true) {
    const OpEntry* found = nullptr;
    for (const OpEntry& entry : ops) {
      if (at_op(entry.text)) found = &entry;
    }
    if (!found) return left;
    next();
    TMPL_TRY_ASSIGN(ExprPtr right, (this->*parse_next)());
    auto e = node(ExprKind::Binary, line);
    e->op = found->op;
    e->operands.push_back(std::move(left));
    e->operands.push_back(std::move(right));
    TMPL_TRY_ASSIGN(left, finish(std::move(e), begin));
  }
}

// `~` binds tighter than + and -, so `a + b ~ c` is a + (b ~ c).
TemplateResult<ExprPtr> ExpressionParser::parse_sum() {
  return parse_binary({{"+", BinaryOp::Add}, {"-", BinaryOp::Subtract}},
                      &ExpressionParser::parse_concat);
}

TemplateResult<ExprPtr> ExpressionParser::parse_concat() {
  return parse_binary({{"~", BinaryOp::Concat}}, &ExpressionParser::parse_product);
}

TemplateResult<ExprPtr> ExpressionParser::parse_product() {
  return parse_binary({{"*", BinaryOp::Multiply},
                       {"/", BinaryOp::Divide},
                       {"//", BinaryOp::FloorDivide},
                       {"%", BinaryOp::Modulo}},
                      &ExpressionParser::parse_power);
}

// Operands come from parse_unary_filtered, so filters and tests bind tighter than any binary
// operator: `a * b|abs` applies abs to b alone.
TemplateResult<ExprPtr> ExpressionParser::parse_power() {
  return parse_binary({{"**", BinaryOp::Power}}, &ExpressionParser::parse_unary_filtered);
}

TemplateResult<ExprPtr> ExpressionParser::parse_unary_filtered() { return parse_unary(true); }

// A sign's operand is parsed without filters, and filters then wrap the signed node: `-x|abs` is
// abs(-x), while `-x.y` negates x.y because postfix access belongs to the operand.
TemplateResult<ExprPtr> ExpressionParser::parse_unary(bool with_filters) {
  std::size_t begin = peek().begin;
  std::size_t line = peek().line;
  ExprPtr e;
  if (at_op("-") || at_op("+")) {
    ExprKind kind = next().text == "-" ? ExprKind::Negate : ExprKind::Plus;
    TMPL_TRY(enter(line));
    Nest nest{m_depth};
    e = node(kind, line);
    TMPL_TRY_ASSIGN(ExprPtr operand, parse_unary(false));
    e->operands.push_back(std::move(operand));
    TMPL_TRY_ASSIGN(e, finish(std::move(e), begin));
  } else {
    TMPL_TRY_ASSIGN(e, parse_primary());
  }
  TMPL_TRY_ASSIGN(e, parse_postfix(std::move(e), begin));
  if (with_filters) {
    TMPL_TRY_ASSIGN(e, parse_filters(std::move(e), begin));
  }
  return e;
}

// Loops so chains like `a.b[0](x)` build left to right, each node taking the subject's line. `.`
// followed by an integer indexes, so `items.0` equals `items[0]`.
TemplateResult<ExprPtr> ExpressionParser::parse_postfix(ExprPtr e, std::size_t begin) {
  while (true) {
    std::size_t line = e->line;
    if (accept_op(".")) {
      const Token& key = next();
      if (key.kind == TokenKind::Integer) {
        auto index = node(ExprKind::Item, line);
        index->operands.push_back(std::move(e));
        index->operands.push_back(literal(Json(key.integer), line));
        TMPL_TRY_ASSIGN(e, finish(std::move(index), begin));
      } else if (key.kind == TokenKind::Name) {
        auto attr = node(ExprKind::Attr, line);
        attr->name = key.text;
        attr->operands.push_back(std::move(e));
        TMPL_TRY_ASSIGN(e, finish(std::move(attr), begin));
      } else {
        return syntax_error(fmt::format("expected a name after `.`, got {}", describe(key)),
                            key.line);
      }
    } else if (at_op("[")) {
      next();
      TMPL_TRY(enter(line));
      Nest nest{m_depth};
      auto item = node(ExprKind::Item, line);
      item->operands.push_back(std::move(e));
      TMPL_TRY_ASSIGN(ExprPtr key, parse_expression());
      item->operands.push_back(std::move(key));
      TMPL_TRY(expect_op("]"));
      TMPL_TRY_ASSIGN(e, finish(std::move(item), begin));
    } else if (at_op("(")) {
      next();
      auto call = node(ExprKind::Call, line);
      call->operands.push_back(std::move(e));
      TMPL_TRY(parse_arguments(call->operands, call->keywords, line));
      TMPL_TRY_ASSIGN(e, finish(std::move(call), begin));
    } else {
      return e;
    }
  }
}

// Reads arguments up to and including `)` once the caller has consumed `(`. A name followed by a
// lone `=` token starts a keyword, which `==` never matches; positional arguments after a keyword
// are rejected, and a trailing comma as in f(a,) is accepted.
TemplateResult<void> ExpressionParser::parse_arguments(
    std::vector<ExprPtr>& positional, std::vector<std::pair<std::string, ExprPtr>>& keywords,
    std::size_t line) {
  TMPL_TRY(enter(line));
  Nest nest{m_depth};
  while (!accept_op(")")) {
    if (peek().kind == TokenKind::Name && at_op("=", 1)) {
      std::string keyword = next().text;
      next();
      TMPL_TRY_ASSIGN(ExprPtr value, parse_expression());
      keywords.emplace_back(std::move(keyword), std::move(value));
    } else {
      if (!keywords.empty()) {
        return syntax_error("positional argument after keyword argument", peek().line);
      }
      TMPL_TRY_ASSIGN(ExprPtr value, parse_expression());
      positional.push_back(std::move(value));
    }
    if (!at_op(")")) TMPL_TRY(expect_op(","));
  }
  return {};
}

// `keywords` is taken by value: its values are moved out below.
TemplateResult<void> ExpressionParser::bind(Expr& e, std::vector<ExprPtr> positional,
                                            // NOLINTNEXTLINE(performance-unnecessary-value-param)
                                            std::vector<std::pair<std::string, ExprPtr>> keywords,
                                            std::size_t line) {
  // Lays out operands as the subject followed by one slot per parameter: positional arguments fill
  // slots from 1, keywords go to their parameter's slot, and unfilled optional slots stay null.
  // Errors cover too many positional arguments, too few in all, unknown keywords and a keyword
  // naming a slot already filled.
  const Builtin& b = *e.builtin;
  std::size_t given = positional.size() + keywords.size();
  if (positional.size() > b.params.size() || given < b.required) {
    return invalid_arguments(arity_message(b, given), line);
  }
  e.operands.resize(1 + b.params.size());
  for (std::size_t i = 0; i < positional.size(); ++i) e.operands[1 + i] = std::move(positional[i]);
  for (auto& [keyword, value] : keywords) {
    auto it = std::find(b.params.begin(), b.params.end(), keyword);
    if (it == b.params.end()) {
      return invalid_arguments(fmt::format("`{}` has no argument `{}`", b.name, keyword), line);
    }
    auto slot = static_cast<std::size_t>(it - b.params.begin()) + 1;
    if (e.operands[slot]) {
      return invalid_arguments(fmt::format("`{}` got argument `{}` twice", b.name, keyword), line);
    }
    e.operands[slot] = std::move(value);
  }
  // Counts alone miss a required slot skipped by keyword: with parameters a, b and required 1,
  // f(b=1) gives one argument but leaves a empty.
  for (std::size_t i = 0; i < b.required; ++i) {
    if (!e.operands[1 + i]) return invalid_arguments(arity_message(b, given), line);
  }
  return {};
}

// Applies any number of `|name(args)` filters and one `is [not] name` test, each wrapping the
// expression so far as operand 0 with the subject's line; unknown names fail here with their own
// error kinds. A second `is` is rejected, though filters may follow a test.
TemplateResult<ExprPtr> ExpressionParser::parse_filters(ExprPtr e, std::size_t begin) {
  bool tested = false;
  while (true) {
    std::size_t line = peek().line;
    std::size_t start_line = e->line;
    if (accept_op("|")) {
      TMPL_TRY_ASSIGN(std::string name, expect_name());
      auto f = node(ExprKind::Filter, start_line);
      f->name = name;
      f->builtin = find_filter(name);
      if (!f->builtin) {
        return make_error(TemplateErrorKind::UnknownFilter, fmt::format("`{}`", name), line);
      }
      std::vector<ExprPtr> positional;
      std::vector<std::pair<std::string, ExprPtr>> keywords;
      if (accept_op("(")) TMPL_TRY(parse_arguments(positional, keywords, line));
      f->operands.push_back(std::move(e));
      TMPL_TRY(bind(*f, std::move(positional), std::move(keywords), line));
      TMPL_TRY_ASSIGN(e, finish(std::move(f), begin));
    } else if (at_name("is")) {
      if (tested) return syntax_error("tests cannot be chained with `is`", line);
      tested = true;
      next();
      auto t = node(ExprKind::Test, start_line);
      t->negated = accept_name("not");
      TMPL_TRY_ASSIGN(t->name, expect_name());
      t->builtin = find_test(t->name);
      if (!t->builtin) {
        return make_error(TemplateErrorKind::UnknownTest, fmt::format("`{}`", t->name), line);
      }
      std::vector<ExprPtr> positional;
      std::vector<std::pair<std::string, ExprPtr>> keywords;
      const Token& arg = peek();
      // Without parentheses a test takes one bare argument, a primary with postfix access but no
      // operators or filters, as in `x is divisibleby 3`. Reserved words start none, so in `x is
      // defined and y` the `and` is left for the caller.
      bool bare = arg.kind == TokenKind::String || arg.kind == TokenKind::Integer ||
                  arg.kind == TokenKind::Floating || at_op("[") || at_op("{") ||
                  (arg.kind == TokenKind::Name && !is_reserved(arg.text));
      if (accept_op("(")) {
        TMPL_TRY(parse_arguments(positional, keywords, line));
      } else if (bare) {
        std::size_t arg_begin = peek().begin;
        TMPL_TRY_ASSIGN(ExprPtr value, parse_primary());
        TMPL_TRY_ASSIGN(value, parse_postfix(std::move(value), arg_begin));
        positional.push_back(std::move(value));
      }
      t->operands.push_back(std::move(e));
      TMPL_TRY(bind(*t, std::move(positional), std::move(keywords), line));
      TMPL_TRY_ASSIGN(e, finish(std::move(t), begin));
    } else {
      return e;
    }
  }
}

// Literals skip finish, so their height is 0 and their origin stays empty.
ExprPtr ExpressionParser::literal(Json value, std::size_t line) {
  auto e = node(ExprKind::Literal, line);
  e->value = std::make_shared<const Json>(std::move(value));
  return e;
}

TemplateResult<ExprPtr> ExpressionParser::parse_primary() {
  std::size_t begin = peek().begin;
  const Token& token = peek();
  std::size_t line = token.line;
  switch (token.kind) {
    case TokenKind::String: {
      // Adjacent string literals are one text, as in Python: 'a' "b" is "ab".
      std::string text = next().text;
      while (peek().kind == TokenKind::String) text += next().text;
      return literal(Json(std::move(text)), line);
    }
    case TokenKind::Integer:
      return literal(Json(next().integer), line);
    case TokenKind::Floating:
      return literal(Json(next().floating), line);
    case TokenKind::Name: {
      const std::string& word = token.text;
      // Lowercase and capitalised spellings of the three constants are both accepted.
      if (word == "true" || word == "True") return next(), literal(Json(true), line);
      if (word == "false" || word == "False") return next(), literal(Json(false), line);
      if (word == "none" || word == "None") return next(), literal(Json(nullptr), line);
      if (is_reserved(word)) return unexpected("an expression");
      auto e = node(ExprKind::Name, line);
      e->name = next().text;
      return finish(std::move(e), begin);
    }
    case TokenKind::End:
      return unexpected("an expression");
    case TokenKind::Op:
      break;
  }
  // Only operator tokens get here; `(`, `[` and `{` open a group, counted by enter.
  bool paren = at_op("(");
  bool bracket = at_op("[");
  if (!paren && !bracket && !at_op("{")) return unexpected("an expression");
  next();
  TMPL_TRY(enter(line));
  Nest nest{m_depth};
  // Dict operands are flattened key, value, key, value; a trailing comma before `}` is accepted.
  if (!paren && !bracket) {
    auto e = node(ExprKind::Dict, line);
    while (!accept_op("}")) {
      TMPL_TRY_ASSIGN(ExprPtr key, parse_expression());
      TMPL_TRY(expect_op(":"));
      TMPL_TRY_ASSIGN(ExprPtr value, parse_expression());
      e->operands.push_back(std::move(key));
      e->operands.push_back(std::move(value));
      if (!at_op("}")) TMPL_TRY(expect_op(","));
    }
    return finish(std::move(e), begin);
  }
  // Parentheses and brackets both build List nodes: `()` and `(a, b)` are lists, `(a,)` is a
  // one-item list because of its comma, and only `(a)` unwraps.
  std::string_view close = paren ? ")" : "]";
  auto e = node(ExprKind::List, line);
  bool comma = false;
  while (!accept_op(close)) {
    TMPL_TRY_ASSIGN(ExprPtr item, parse_expression());
    e->operands.push_back(std::move(item));
    if (!at_op(close)) {
      TMPL_TRY(expect_op(","));
      comma = true;
    }
  }
  if (paren && e->operands.size() == 1 && !comma) {
    // A parenthesised expression, not a tuple.
    return std::move(e->operands[0]);
  }
  return finish(std::move(e), begin);
}

}  // namespace tessaly::tmpl::detail
