#pragma once
// Recursive-descent parser. Errors are one line, "line:column: message", first error only.

#include <span>
#include <string_view>

#include "platform/cel/ast.h"
#include "platform/cel/lexer.h"
#include "support/result.h"

namespace tessaly::cel {

Result<NodePtr> parse(std::string_view text);

class Parser {
 public:
  struct BinaryOp {
    Tok tok;
    std::string_view function;
  };

  explicit Parser(std::string_view text) : m_lex(text) {}
  Result<NodePtr> parse_all();

  // Used by the macro expansion.
  Error fail_at(std::size_t offset, std::string_view message) const;
  Result<NodePtr> make(Node node) const;

 private:
  Result<void> advance();
  Result<void> expect(Tok kind);
  Error unexpected() const;

  Result<NodePtr> expr();
  Result<NodePtr> logical(NodeKind kind, Tok op, Result<NodePtr> (Parser::*operand)());
  Result<NodePtr> binary_chain(std::span<const BinaryOp> ops, Result<NodePtr> (Parser::*operand)());
  Result<NodePtr> conditional_or();
  Result<NodePtr> conditional_and();
  Result<NodePtr> relation();
  Result<NodePtr> addition();
  Result<NodePtr> multiplication();
  Result<NodePtr> unary();
  Result<NodePtr> member(bool negate_literal);
  Result<NodePtr> primary(bool negate_literal);
  Result<std::vector<NodePtr>> arguments(Tok close);
  Result<NodePtr> call(std::string name, std::size_t offset, std::vector<NodePtr> args,
                       bool receiver);
  Result<NodePtr> binary(std::string_view function, std::size_t offset, NodePtr lhs, NodePtr rhs);

  Lexer m_lex;
  Token m_tok;
  int m_nesting = 0;
};

// Expands `has`, `all`, `exists`, `exists_one`, `map` and `filter` (macros.cpp). Returns nullptr
// when the call is not a macro.
Result<NodePtr> expand_macro(const Parser& parser, std::string_view name, std::size_t offset,
                             std::vector<NodePtr>& args, bool receiver);

}  // namespace tessaly::cel
