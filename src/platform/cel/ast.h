#pragma once
// The syntax tree of a compiled expression. Macros are expanded at parse time into `Has` and
// `Comprehension` nodes; operators are calls of functions named like "_+_".

#include <memory>
#include <string>
#include <vector>

#include "platform/cel/value.h"

namespace tessaly::cel {

struct Function;  // functions.h

enum class NodeKind {
  Literal,
  Ident,
  Select,
  Index,
  Call,
  List,
  Map,
  Ternary,
  And,
  Or,
  Has,
  Comprehension,
};

enum class MacroKind { All, Exists, ExistsOne, Map, MapFilter, Filter };

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  NodeKind kind = NodeKind::Literal;
  std::size_t offset = 0;  // where in the text, for nothing but diagnostics

  Value literal;             // Literal
  std::string name;          // Ident, Select/Has field, Call function name, Comprehension variable
  bool root_scope = false;   // Ident written as ".name": comprehension variables are skipped
  bool receiver = false;     // Call written as `target.f(...)`; the target is args[0]
  bool literal_key = false;  // Index with a literal key: errors may name it
  const Function* function = nullptr;  // Call: resolved at parse time, null when unknown
  std::string qualified;  // Select: "a.b.c" when the operand chain is plain identifiers
  MacroKind macro = MacroKind::All;

  // Operands: Select/Has {operand}; Index {operand, key}; Call {args...}; List {items...};
  // Map {k0, v0, k1, v1, ...}; Ternary {cond, then, else}; And/Or {lhs, rhs};
  // Comprehension {range, step[, filter]}.
  std::vector<NodePtr> args;
  int depth = 0;  // leaves are 0
};

}  // namespace tessaly::cel
