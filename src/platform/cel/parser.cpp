/*
 * Turns expression text into a syntax tree by recursive descent, with one method per precedence
 * level, each calling the next tighter one down to literals and names. m_tok holds the single
 * token of lookahead, and advance() refills it from the lexer. Operators other than && and ||
 * become Call nodes named like _+_ and pass through call(), so has() and the comprehension macros
 * are rewritten there. Every node is built through make(), which records its depth and rejects
 * trees deeper than k_max_depth, while m_nesting, kept by NestingScope, separately bounds the
 * recursion of expr(). Parsing stops at the first error, reported as line:column.
 */
#include "platform/cel/parser.h"

#include <algorithm>
#include <limits>

#include "platform/cel/functions.h"
#include "platform/cel/limits.h"
#include "platform/cel/utf8.h"

namespace tessaly::cel {
namespace {

// INT64_MAX as an unsigned value, so INT64_MAX + 1, the magnitude of INT64_MIN, can be formed
// without overflow.
constexpr std::uint64_t k_int64_max = std::numeric_limits<std::int64_t>::max();

// Text shown in "unexpected token" errors; End is named in words instead of by its lexeme.
std::string_view token_text(const Token& t) {
  switch (t.kind) {
    case Tok::End:
      return "end of input";
    default:
      return t.lexeme;
  }
}

// Restores the nesting counter on every way out of a nested parse.
class NestingScope {
 public:
  // Counting up here and down in the destructor keeps m_nesting exact even when a TRY returns
  // early from expr().
  explicit NestingScope(int& counter) : m_counter(counter) { ++m_counter; }
  ~NestingScope() { --m_counter; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  int& m_counter;
};

}  // namespace

// Parses a whole expression with a fresh Parser; the result is the root node or the first error.
Result<NodePtr> parse(std::string_view text) { return Parser(text).parse_all(); }

Error Parser::fail_at(std::size_t offset, std::string_view message) const {
  return Error(fmt::format("{}: {}", m_lex.position(offset), message));
}

Error Parser::unexpected() const {
  if (m_tok.kind == Tok::End) return fail_at(m_tok.offset, "unexpected end of input");
  return fail_at(m_tok.offset, fmt::format("unexpected token '{}'", token_text(m_tok)));
}

// A node's depth is one more than its deepest child, and leaves are 0: in a+b both operands are 0,
// so the call is 1. Rejecting depths above k_max_depth bounds every later walk of the tree.
Result<NodePtr> Parser::make(Node node) const {
  int depth = 0;
  for (const NodePtr& a : node.args) depth = std::max(depth, a->depth + 1);
  node.depth = depth;
  if (depth > k_max_depth) {
    return fail_at(node.offset, fmt::format("expression nests deeper than {} levels", k_max_depth));
  }
  return std::make_unique<Node>(std::move(node));
}

// Replaces the lookahead token; a lexer error propagates and parsing stops.
Result<void> Parser::advance() {
  TRY_ASSIGN(m_tok, m_lex.next());
  return ok();
}

// Consumes m_tok only if it is of the given kind; otherwise it reports the token found.
Result<void> Parser::expect(Tok kind) {
  if (m_tok.kind != kind) return unexpected();
  return advance();
}

Result<NodePtr> Parser::parse_all() {
  std::string_view text = m_lex.source();
  // The Lexer requires valid UTF-8, so the whole text is checked before the first token is read.
  std::size_t bad = invalid_utf8_offset(text);
  if (bad != std::string_view::npos) return fail_at(bad, "invalid UTF-8");
  TRY(advance());
  TRY_ASSIGN(NodePtr root, expr());
  // Anything left after a complete expression is an error: in "a b" the second name is rejected.
  if (m_tok.kind != Tok::End) return unexpected();
  return root;
}

Result<NodePtr> Parser::expr() {
  // expr is re-entered for each parenthesised group, list element, map entry, index and argument,
  // so this counter tracks recursion depth.
  NestingScope scope(m_nesting);
  // The outermost expression is not a nesting level.
  if (m_nesting - 1 > k_max_depth) {
    return fail_at(m_tok.offset,
                   fmt::format("expression nests deeper than {} levels", k_max_depth));
  }
  TRY_ASSIGN(NodePtr cond, conditional_or());
  if (m_tok.kind != Tok::Question) return cond;
  std::size_t offset = m_tok.offset;
  TRY(advance());
  // The middle branch is only a conditional_or, so a ternary there needs parentheses, while the
  // else branch recurses into expr: a ? b : c ? d : e groups as a ? b : (c ? d : e).
  TRY_ASSIGN(NodePtr then, conditional_or());
  TRY(expect(Tok::Colon));
  TRY_ASSIGN(NodePtr otherwise, expr());
  Node n;
  n.kind = NodeKind::Ternary;
  n.offset = offset;
  n.args.push_back(std::move(cond));
  n.args.push_back(std::move(then));
  n.args.push_back(std::move(otherwise));
  return make(std::move(n));
}

// Left-associative loop shared by || and &&: a || b || c becomes Or(Or(a, b), c). These keep their
// own node kinds instead of becoming calls.
Result<NodePtr> Parser::logical(NodeKind kind, Tok op, Result<NodePtr> (Parser::*operand)()) {
  TRY_ASSIGN(NodePtr lhs, (this->*operand)());
  while (m_tok.kind == op) {
    std::size_t offset = m_tok.offset;
    TRY(advance());
    TRY_ASSIGN(NodePtr rhs, (this->*operand)());
    Node n;
    n.kind = kind;
    n.offset = offset;
    n.args.push_back(std::move(lhs));
    n.args.push_back(std::move(rhs));
    // make runs on every link, so long chains hit the depth limit, since each link adds one level.
    TRY_ASSIGN(lhs, make(std::move(n)));
  }
  return lhs;
}

Result<NodePtr> Parser::conditional_or() {
  return logical(NodeKind::Or, Tok::Or, &Parser::conditional_and);
}

Result<NodePtr> Parser::conditional_and() {
  return logical(NodeKind::And, Tok::And, &Parser::relation);
}

// Wraps the two operands in a non-receiver call to the named operator function.
Result<NodePtr> Parser::binary(std::string_view function, std::size_t offset, NodePtr lhs,
                               NodePtr rhs) {
  std::vector<NodePtr> args;
  args.push_back(std::move(lhs));
  args.push_back(std::move(rhs));
  return call(std::string(function), offset, std::move(args), false);
}

// The current token is looked up in ops, and the first token not in the table ends the chain; 1 -
// 2 - 3 becomes _-_(_-_(1, 2), 3).
Result<NodePtr> Parser::binary_chain(std::span<const BinaryOp> ops,
                                     Result<NodePtr> (Parser::*operand)()) {
  TRY_ASSIGN(NodePtr lhs, (this->*operand)());
  while (true) {
    auto op = std::find_if(ops.begin(), ops.end(),
                           [&](const BinaryOp& o) { return o.tok == m_tok.kind; });
    if (op == ops.end()) return lhs;
    std::size_t offset = m_tok.offset;
    TRY(advance());
    TRY_ASSIGN(NodePtr rhs, (this->*operand)());
    TRY_ASSIGN(lhs, binary(op->function, offset, std::move(lhs), std::move(rhs)));
  }
}

// Relations, including in, share one level and chain left to right: a < b == c parses as
// _==_(_<_(a, b), c).
Result<NodePtr> Parser::relation() {
  static constexpr BinaryOp k_ops[] = {{Tok::Eq, "_==_"}, {Tok::Ne, "_!=_"}, {Tok::Lt, "_<_"},
                                       {Tok::Le, "_<=_"}, {Tok::Gt, "_>_"},  {Tok::Ge, "_>=_"},
                                       {Tok::In, "@in"}};
  return binary_chain(k_ops, &Parser::addition);
}

Result<NodePtr> Parser::addition() {
  static constexpr BinaryOp k_ops[] = {{Tok::Plus, "_+_"}, {Tok::Minus, "_-_"}};
  return binary_chain(k_ops, &Parser::multiplication);
}

Result<NodePtr> Parser::multiplication() {
  static constexpr BinaryOp k_ops[] = {
      {Tok::Star, "_*_"}, {Tok::Slash, "_/_"}, {Tok::Percent, "_%_"}};
  return binary_chain(k_ops, &Parser::unary);
}

// Prefix operators are collected first, then applied from the one nearest the operand outward, so
// !-x becomes !_(-_(x)). The count check bounds runs like !!!!x, which never pass through expr's
// nesting counter.
Result<NodePtr> Parser::unary() {
  std::vector<std::pair<Tok, std::size_t>> ops;
  while (m_tok.kind == Tok::Bang || m_tok.kind == Tok::Minus) {
    ops.emplace_back(m_tok.kind, m_tok.offset);
    if (static_cast<int>(ops.size()) > k_max_depth) {
      return fail_at(m_tok.offset,
                     fmt::format("expression nests deeper than {} levels", k_max_depth));
    }
    TRY(advance());
  }
  // A minus right before an integer literal is part of the literal, so INT64_MIN is writable.
  bool fold = !ops.empty() && ops.back().first == Tok::Minus && m_tok.kind == Tok::Int;
  if (fold) ops.pop_back();
  // The folded sign reaches primary through member, so any suffixes after the literal apply to the
  // negative value.
  TRY_ASSIGN(NodePtr operand, member(fold));
  while (!ops.empty()) {
    auto [kind, offset] = ops.back();
    ops.pop_back();
    std::vector<NodePtr> args;
    args.push_back(std::move(operand));
    TRY_ASSIGN(operand, call(kind == Tok::Bang ? "!_" : "-_", offset, std::move(args), false));
  }
  return operand;
}

// Every operator and function call comes through here, so expand_macro sees them all first;
// n.function is looked up once, at parse time.
Result<NodePtr> Parser::call(std::string name, std::size_t offset, std::vector<NodePtr> args,
                             bool receiver) {
  TRY_ASSIGN(NodePtr macro, expand_macro(*this, name, offset, args, receiver));
  if (macro) return macro;
  Node n;
  n.kind = NodeKind::Call;
  n.offset = offset;
  n.function = find_function(name);
  n.name = std::move(name);
  n.receiver = receiver;
  n.args = std::move(args);
  return make(std::move(n));
}

// Expects m_tok to be the opening bracket and returns with the closing one consumed; an empty ()
// or [] gives an empty vector.
Result<std::vector<NodePtr>> Parser::arguments(Tok close) {
  std::vector<NodePtr> args;
  TRY(advance());  // the opening bracket
  while (m_tok.kind != close) {
    TRY_ASSIGN(NodePtr a, expr());
    args.push_back(std::move(a));
    if (m_tok.kind == Tok::Comma) {
      TRY(advance());
      // A trailing comma is allowed in list literals only; calls reject it below.
      if (m_tok.kind == close && close == Tok::RParen) return unexpected();
    } else if (m_tok.kind != close) {
      return unexpected();
    }
  }
  TRY(advance());
  return args;
}

// negate_literal reaches only primary; suffixes are then applied left to right, each wrapping the
// node built so far.
Result<NodePtr> Parser::member(bool negate_literal) {
  TRY_ASSIGN(NodePtr operand, primary(negate_literal));
  while (true) {
    if (m_tok.kind == Tok::Dot) {
      TRY(advance());
      if (m_tok.kind != Tok::Ident) return unexpected();
      std::string field = std::move(m_tok.text);
      std::size_t offset = m_tok.offset;
      TRY(advance());
      // A dotted name followed by ( is a method call; the receiver is inserted as argument 0, and
      // receiver=true lets expand_macro recognise forms like x.all(v, p).
      if (m_tok.kind == Tok::LParen) {
        TRY_ASSIGN(std::vector<NodePtr> args, arguments(Tok::RParen));
        args.insert(args.begin(), std::move(operand));
        TRY_ASSIGN(operand, call(std::move(field), offset, std::move(args), true));
        continue;
      }
      if (m_tok.kind == Tok::LBrace) {
        return fail_at(m_tok.offset, "message construction is not supported");
      }
      Node n;
      n.kind = NodeKind::Select;
      n.offset = offset;
      // qualified builds a dotted path such as a.b.c while the chain starts at a plain identifier.
      // A leading-dot name, or any call or index in between, leaves it empty, and it then stays
      // empty for every later select.
      if (operand->kind == NodeKind::Ident && !operand->root_scope) {
        n.qualified = operand->name + "." + field;
      } else if (operand->kind == NodeKind::Select && !operand->qualified.empty()) {
        n.qualified = operand->qualified + "." + field;
      }
      n.name = std::move(field);
      n.args.push_back(std::move(operand));
      TRY_ASSIGN(operand, make(std::move(n)));
    } else if (m_tok.kind == Tok::LBracket) {
      std::size_t offset = m_tok.offset;
      TRY(advance());
      TRY_ASSIGN(NodePtr key, expr());
      TRY(expect(Tok::RBracket));
      Node n;
      n.kind = NodeKind::Index;
      n.offset = offset;
      // Records whether the key was written as a literal: m["k"] sets it, m[k] does not.
      n.literal_key = key->kind == NodeKind::Literal;
      n.args.push_back(std::move(operand));
      n.args.push_back(std::move(key));
      TRY_ASSIGN(operand, make(std::move(n)));
    } else {
      return operand;
    }
  }
}

// Builds the node for the token in m_tok; the offset is the token's start and is used in error
// positions.
Result<NodePtr> Parser::primary(bool negate_literal) {
  Node n;
  n.offset = m_tok.offset;
  n.kind = NodeKind::Literal;
  switch (m_tok.kind) {
    case Tok::Int: {
      std::uint64_t v = m_tok.number;
      // With negation, the magnitude 9223372036854775808 becomes INT64_MIN; without it, that
      // magnitude is out of range, and any larger one fails either way.
      if (negate_literal && v == k_int64_max + 1) {
        n.literal = Value::integer(std::numeric_limits<std::int64_t>::min());
      } else if (v > k_int64_max) {
        return fail_at(m_tok.offset, "integer literal out of range");
      } else {
        auto i = static_cast<std::int64_t>(v);
        n.literal = Value::integer(negate_literal ? -i : i);
      }
      break;
    }
    case Tok::Uint:
      n.literal = Value::uinteger(m_tok.number);
      break;
    case Tok::Double:
      n.literal = Value::dbl(m_tok.real);
      break;
    case Tok::String:
      n.literal = Value::string(std::move(m_tok.text));
      break;
    case Tok::Bytes:
      n.literal = Value::bytes(std::move(m_tok.text));
      break;
    case Tok::True:
      n.literal = Value::boolean(true);
      break;
    case Tok::False:
      n.literal = Value::boolean(false);
      break;
    case Tok::Null:
      n.literal = Value::null();
      break;
    case Tok::LParen: {
      TRY(advance());
      TRY_ASSIGN(NodePtr inner, expr());
      TRY(expect(Tok::RParen));
      // Parentheses make no node of their own; the inner tree is returned as is.
      return inner;
    }
    case Tok::LBracket: {
      n.kind = NodeKind::List;
      TRY_ASSIGN(n.args, arguments(Tok::RBracket));
      return make(std::move(n));
    }
    case Tok::LBrace: {
      n.kind = NodeKind::Map;
      TRY(advance());
      // A trailing comma is accepted: in {a: 1,} the loop ends at the brace.
      while (m_tok.kind != Tok::RBrace) {
        TRY_ASSIGN(NodePtr key, expr());
        TRY(expect(Tok::Colon));
        TRY_ASSIGN(NodePtr value, expr());
        n.args.push_back(std::move(key));
        n.args.push_back(std::move(value));
        if (m_tok.kind == Tok::Comma) {
          TRY(advance());
        } else if (m_tok.kind != Tok::RBrace) {
          return unexpected();
        }
      }
      TRY(advance());
      return make(std::move(n));
    }
    case Tok::Dot:
    case Tok::Ident: {
      // A leading dot marks a root-scoped name, and such a name can't be called as a function,
      // since the call check below requires !root.
      bool root = m_tok.kind == Tok::Dot;
      if (root) {
        TRY(advance());
        if (m_tok.kind != Tok::Ident) return unexpected();
      }
      if (m_tok.reserved) {
        return fail_at(m_tok.offset, fmt::format("reserved identifier '{}'", m_tok.text));
      }
      std::string name = std::move(m_tok.text);
      TRY(advance());
      if (m_tok.kind == Tok::LParen && !root) {
        TRY_ASSIGN(std::vector<NodePtr> args, arguments(Tok::RParen));
        return call(std::move(name), n.offset, std::move(args), false);
      }
      // Type{...} message literals get their own error instead of a generic unexpected token.
      if (m_tok.kind == Tok::LBrace) {
        return fail_at(m_tok.offset, "message construction is not supported");
      }
      n.kind = NodeKind::Ident;
      n.name = std::move(name);
      n.root_scope = root;
      return make(std::move(n));
    }
    default:
      return unexpected();
  }
  // The literal cases leave the switch here with their token not yet consumed.
  TRY(advance());
  return make(std::move(n));
}

}  // namespace tessaly::cel
