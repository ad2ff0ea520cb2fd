#pragma once
// The tree-walking evaluator.

#include "platform/cel/ast.h"
#include "platform/cel/cel.h"

namespace tessaly::cel {

EvalResult evaluate_tree(const Node& root, const Context& ctx);

}  // namespace tessaly::cel
