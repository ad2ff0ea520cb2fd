#pragma once
// The compiled form of a template: a body of nodes (text, output, statements) over expression
// trees. Nesting is bounded by Limits::max_depth at parse time, so walking and destroying these
// trees recursively is safe.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/template/template.h"

namespace tessaly::tmpl::detail {

struct Builtin;

enum class ExprKind {
  Literal,
  List,
  Dict,  // operands: key, value, key, value, ...
  Name,
  Attr,  // operands[0] . name
  Item,  // operands[0] [ operands[1] ]
  Negate,
  Plus,
  LogicalNot,
  LogicalAnd,
  LogicalOr,
  Binary,     // operands[0] op operands[1]
  Compare,    // operands[0] ops[0] operands[1] ops[1] operands[2] ...
  Condition,  // operands: value, condition[, otherwise]
  Filter,     // operands: subject, then one per parameter of the builtin (null when not given)
  Test,       // same layout as filter
  Call,       // operands: callee, positional arguments; keywords separately
};

enum class BinaryOp { Add, Subtract, Multiply, Divide, FloorDivide, Modulo, Power, Concat };
enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  ExprKind kind = ExprKind::Literal;
  std::size_t line = 1;
  std::size_t height = 0;  // 0 for leaves, else 1 + the highest operand
  std::string origin;      // the source text, for messages about undefined values
  std::shared_ptr<const nlohmann::json> value;  // literal
  std::string name;                             // name, attribute, filter, test
  BinaryOp op = BinaryOp::Add;
  std::vector<CompareOp> compare_ops;
  bool negated = false;  // `is not`
  const Builtin* builtin = nullptr;
  std::vector<ExprPtr> operands;
  std::vector<std::pair<std::string, ExprPtr>> keywords;  // call keywords
};

enum class NodeKind { Text, Output, IfChain, ForLoop, Set, SetAttribute, SetBlock };

struct Node;
using Body = std::vector<Node>;

struct Node {
  NodeKind kind = NodeKind::Text;
  std::size_t line = 1;
  std::string text;                  // text; the attribute of set_attribute
  ExprPtr expr;                      // output; set value; for iterable
  ExprPtr filter;                    // for ... if filter
  std::vector<std::string> targets;  // for and set names; set_attribute: the namespace name
  std::vector<std::pair<ExprPtr, Body>> branches;  // if / elif
  Body body;                                       // for and set_block body
  Body otherwise;                                  // else of if and for
};

struct Program {
  std::string name;
  Limits limits;
  Body body;
};

}  // namespace tessaly::tmpl::detail
