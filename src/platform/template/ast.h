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
  literal,
  list,
  dict,  // operands: key, value, key, value, ...
  name,
  attr,  // operands[0] . name
  item,  // operands[0] [ operands[1] ]
  negate,
  plus,
  logical_not,
  logical_and,
  logical_or,
  binary,     // operands[0] op operands[1]
  compare,    // operands[0] ops[0] operands[1] ops[1] operands[2] ...
  condition,  // operands: value, condition[, otherwise]
  filter,     // operands: subject, then one per parameter of the builtin (null when not given)
  test,       // same layout as filter
  call,       // operands: callee, positional arguments; keywords separately
};

enum class BinaryOp { add, subtract, multiply, divide, floor_divide, modulo, power, concat };
enum class CompareOp { eq, ne, lt, le, gt, ge, in, not_in };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  ExprKind kind = ExprKind::literal;
  std::size_t line = 1;
  std::size_t height = 0;  // 0 for leaves, else 1 + the highest operand
  std::string origin;      // the source text, for messages about undefined values
  std::shared_ptr<const nlohmann::json> value;  // literal
  std::string name;                             // name, attribute, filter, test
  BinaryOp op = BinaryOp::add;
  std::vector<CompareOp> compare_ops;
  bool negated = false;  // `is not`
  const Builtin* builtin = nullptr;
  std::vector<ExprPtr> operands;
  std::vector<std::pair<std::string, ExprPtr>> keywords;  // call keywords
};

enum class NodeKind { text, output, if_chain, for_loop, set, set_attribute, set_block };

struct Node;
using Body = std::vector<Node>;

struct Node {
  NodeKind kind = NodeKind::text;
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
