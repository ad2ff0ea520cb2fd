// Macro expansion: `has(e.f)` and the receiver-style comprehensions.
#include <array>

#include "platform/cel/parser.h"

namespace tessaly::cel {
namespace {

// One receiver-style macro: its method name, how many arguments follow the receiver, and the
// comprehension kind it becomes.
struct MacroShape {
  std::string_view name;
  std::size_t arity;  // arguments after the receiver
  MacroKind kind;
};

// "map" appears twice, and the argument count picks MapFilter for the three-argument form.
constexpr std::array<MacroShape, 6> k_macros = {{
    {"all", 2, MacroKind::All},
    {"exists", 2, MacroKind::Exists},
    {"exists_one", 2, MacroKind::ExistsOne},
    {"map", 2, MacroKind::Map},
    {"map", 3, MacroKind::MapFilter},
    {"filter", 2, MacroKind::Filter},
}};

}  // namespace

// Returns an empty NodePtr, not an error, when the name and argument count match no macro, so the
// caller goes on to build an ordinary Call node.
Result<NodePtr> expand_macro(const Parser& parser, std::string_view name, std::size_t offset,
                             std::vector<NodePtr>& args, bool receiver) {
  if (!receiver) {
    if (name != "has" || args.size() != 1) return NodePtr();
    if (args[0]->kind != NodeKind::Select) {
      return parser.fail_at(offset, "invalid argument to has() macro");
    }
    // Take the select apart: has(e.f) tests field f of e.
    Node& select = *args[0];
    Node n;
    n.kind = NodeKind::Has;
    n.offset = offset;
    n.name = std::move(select.name);
    n.args.push_back(std::move(select.args[0]));
    return parser.make(std::move(n));
  }
  for (const MacroShape& shape : k_macros) {
    // args holds the receiver at index 0, so arity 2 means three entries: receiver, variable,
    // body.
    if (shape.name != name || shape.arity + 1 != args.size()) continue;
    const Node& var = *args[1];
    // A leading-dot name such as .x cannot be the loop variable.
    if (var.kind != NodeKind::Ident || var.root_scope) {
      return parser.fail_at(var.offset, "argument must be a simple name");
    }
    Node n;
    n.kind = NodeKind::Comprehension;
    n.offset = offset;
    n.macro = shape.kind;
    n.name = var.name;
    n.args.push_back(std::move(args[0]));
    // Only the bodies after the variable are moved; the variable node is dropped and only its name
    // is kept in n.name.
    for (std::size_t i = 2; i < args.size(); ++i) n.args.push_back(std::move(args[i]));
    // map(x, filter, transform): keep the order {range, transform, filter}.
    if (shape.kind == MacroKind::MapFilter) std::swap(n.args[1], n.args[2]);
    return parser.make(std::move(n));
  }
  return NodePtr();
}

}  // namespace tessaly::cel
