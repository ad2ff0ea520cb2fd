/*
 * Turns the flat list of lexed items into a tree of nodes by recursive descent over statements,
 * handing the tokens of each tag to an ExpressionParser for the expressions inside it. All nested
 * calls share one cursor over the items: a statement parser calls parse_body for its inner part,
 * which consumes items until it meets a block tag whose word it was told to stop at, and then
 * returns so the statement can decide what comes next. Text is moved out of the items, so the list
 * is spent by parsing.
 */
#include "platform/template/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "platform/template/errors.h"
#include "platform/template/expression_parser.h"

namespace tessaly::tmpl::detail {
namespace {

// Words that are recognised only to be rejected with "is not supported" rather than "unknown
// statement"; they are checked after the terminators and the three supported statements.
constexpr std::array<std::string_view, 14> k_unsupported{
    "include", "import", "from",       "extends", "block", "macro",    "call",
    "filter",  "with",   "autoescape", "do",      "break", "continue", "trans"};

// Builds the node tree from the items, one statement at a time.
class Parser {
 public:
  // The items are held by reference because text items are moved out of them as they are parsed.
  Parser(std::vector<Item>& items, std::string_view source, const Limits& limits)
      : m_items(items), m_limits(limits), m_expr(source, limits) {}

  TemplateResult<Body> run() {
    Body body;
    std::string ended_by;
    // The top level has no terminators and no opener, so it runs to the last item and any stray
    // `elif`, `else` or `end...` word gets the plain "unexpected" message.
    TMPL_TRY(parse_body(body, {}, ended_by, 0, "", 0));
    return body;
  }

 private:
  // Parses items into `body` until a block tag whose word is in `terminators`; that word is
  // returned in `ended_by`. `opener` / `opener_line` name the enclosing statement for messages.
  TemplateResult<void> parse_body(Body& body, std::initializer_list<std::string_view> terminators,
                                  std::string& ended_by, std::size_t depth, std::string_view opener,
                                  std::size_t opener_line) {
    // m_next is shared with every nested call, so a body parsed for an inner statement resumes
    // exactly where its caller stopped.
    while (m_next < m_items.size()) {
      Item& item = m_items[m_next++];
      if (item.kind == ItemKind::Text) {
        Node n;
        n.kind = NodeKind::Text;
        n.line = item.line;
        n.text = std::move(item.text);
        body.push_back(std::move(n));
        continue;
      }
      // Points the expression parser at this tag's tokens; every peek, next and expect below reads
      // from it.
      m_expr.start_tag(item);
      if (item.kind == ItemKind::Expression) {
        Node n;
        n.kind = NodeKind::Output;
        n.line = item.line;
        TMPL_TRY_ASSIGN(n.expr, m_expr.parse_expression());
        TMPL_TRY(m_expr.expect_end());
        body.push_back(std::move(n));
        continue;
      }
      if (m_expr.peek().kind != TokenKind::Name) return m_expr.unexpected("a statement");
      std::string word = m_expr.next().text;
      // The terminator word is consumed but the rest of its tag is not: the caller must parse or
      // reject what follows, such as an `elif` condition.
      if (std::find(terminators.begin(), terminators.end(), word) != terminators.end()) {
        ended_by = word;
        return {};
      }
      if (word == "if" || word == "for" || word == "set") {
        // depth counts enclosing statements; at max_depth the statement is refused before its body
        // is read, and the children are parsed with depth + 1.
        if (depth >= m_limits.max_depth) return m_expr.too_deep(item.line);
        Node n;
        n.line = item.line;
        if (word == "if") TMPL_TRY(parse_if(n, depth + 1));
        if (word == "for") TMPL_TRY(parse_for(n, depth + 1));
        if (word == "set") TMPL_TRY(parse_set(n, depth + 1));
        body.push_back(std::move(n));
        continue;
      }
      if (std::find(k_unsupported.begin(), k_unsupported.end(), word) != k_unsupported.end()) {
        return syntax_error(fmt::format("`{}` is not supported", word), item.line);
      }
      // The last terminator is always the closing word, so a stray `endfor` inside an `if` body
      // reads "unexpected `endfor`, expected `endif`".
      if (word == "elif" || word == "else" || word.starts_with("end")) {
        if (opener.empty()) return syntax_error(fmt::format("unexpected `{}`", word), item.line);
        return syntax_error(
            fmt::format("unexpected `{}`, expected `{}`", word, *(terminators.end() - 1)),
            item.line);
      }
      return syntax_error(fmt::format("unknown statement `{}`", word), item.line);
    }
    // Running out of items while terminators are pending means the opener was never closed; the
    // error points at the opener's line, not the end of the source.
    if (terminators.size() > 0) {
      return syntax_error(
          fmt::format("`{}` is not closed with `{}`", opener, *(terminators.end() - 1)),
          opener_line);
    }
    return {};
  }

  TemplateResult<void> parse_if(Node& n, std::size_t depth) {
    n.kind = NodeKind::IfChain;
    std::size_t line = n.line;
    // As in Jinja, an `if`/`elif` condition takes no inline `if`: `[% if a if b else c %]` fails.
    TMPL_TRY_ASSIGN(ExprPtr condition, m_expr.parse_expression(false));
    TMPL_TRY(m_expr.expect_end());
    // Each pass parses one branch body; the condition is moved into the branch and, after an
    // `elif`, reassigned from that tag.
    while (true) {
      Body body;
      std::string ended_by;
      TMPL_TRY(parse_body(body, {"elif", "else", "endif"}, ended_by, depth, "if", line));
      n.branches.emplace_back(std::move(condition), std::move(body));
      if (ended_by == "elif") {
        TMPL_TRY_ASSIGN(condition, m_expr.parse_expression(false));
        TMPL_TRY(m_expr.expect_end());
        continue;
      }
      // Both `else` and `endif` must end their tag right after the word; a second `else` later
      // fails in parse_body because only `endif` ends the else part.
      TMPL_TRY(m_expr.expect_end());
      if (ended_by == "else") {
        TMPL_TRY(parse_body(n.otherwise, {"endif"}, ended_by, depth, "if", line));
        TMPL_TRY(m_expr.expect_end());
      }
      return {};
    }
  }

  // Reads one name or a comma list such as `k, v`; reserved names are refused, with the line taken
  // from the token after the name.
  TemplateResult<void> parse_targets(std::vector<std::string>& targets) {
    do {
      TMPL_TRY_ASSIGN(std::string name, m_expr.expect_name());
      if (is_reserved(name))
        return syntax_error(fmt::format("unexpected `{}`", name), m_expr.peek().line);
      targets.push_back(std::move(name));
    } while (m_expr.accept_op(","));
    return {};
  }

  TemplateResult<void> parse_for(Node& n, std::size_t depth) {
    n.kind = NodeKind::ForLoop;
    std::size_t line = n.line;
    TMPL_TRY(parse_targets(n.targets));
    if (!m_expr.accept_name("in")) return m_expr.unexpected("`in`");
    // The iterable is parsed without inline `if`, so in `for x in xs if x` the `if` starts the
    // filter, which may itself use one.
    TMPL_TRY_ASSIGN(n.expr, m_expr.parse_expression(false));
    if (m_expr.accept_name("if")) {
      TMPL_TRY_ASSIGN(n.filter, m_expr.parse_expression());
    }
    TMPL_TRY(m_expr.expect_end());
    std::string ended_by;
    TMPL_TRY(parse_body(n.body, {"else", "endfor"}, ended_by, depth, "for", line));
    TMPL_TRY(m_expr.expect_end());
    if (ended_by == "else") {
      TMPL_TRY(parse_body(n.otherwise, {"endfor"}, ended_by, depth, "for", line));
      TMPL_TRY(m_expr.expect_end());
    }
    return {};
  }

  // Three forms: `set ns.attr = expr` keeps the attribute name in text, a lone name with nothing
  // after it captures a body up to `endset`, and anything else is `set a, b = expr`.
  TemplateResult<void> parse_set(Node& n, std::size_t depth) {
    std::size_t line = n.line;
    TMPL_TRY(parse_targets(n.targets));
    if (n.targets.size() == 1 && m_expr.accept_op(".")) {
      n.kind = NodeKind::SetAttribute;
      TMPL_TRY_ASSIGN(n.text, m_expr.expect_name());
      TMPL_TRY(m_expr.expect_op("="));
    } else if (n.targets.size() == 1 && m_expr.peek().kind == TokenKind::End) {
      n.kind = NodeKind::SetBlock;
      std::string ended_by;
      TMPL_TRY(parse_body(n.body, {"endset"}, ended_by, depth, "set", line));
      return m_expr.expect_end();
    } else {
      n.kind = NodeKind::Set;
      TMPL_TRY(m_expr.expect_op("="));
    }
    TMPL_TRY_ASSIGN(n.expr, m_expr.parse_expression());
    return m_expr.expect_end();
  }

  std::vector<Item>& m_items;
  const Limits& m_limits;
  ExpressionParser m_expr;
  std::size_t m_next = 0;
};

}  // namespace

// A fresh Parser per call, so the cursor always starts at the first item.
TemplateResult<Body> parse(std::vector<Item>& items, std::string_view source,
                           const Limits& limits) {
  return Parser(items, source, limits).run();
}

}  // namespace tessaly::tmpl::detail
