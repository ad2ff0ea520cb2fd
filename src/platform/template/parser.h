#pragma once
// Builds the node tree from lexed items. Filters and tests are resolved here, so an unknown name
// or a wrong argument list fails compilation even in a branch that never runs.

#include <string_view>
#include <vector>

#include "platform/template/ast.h"
#include "platform/template/lexer.h"

namespace tessaly::tmpl::detail {

// `source` is the text the items were lexed from (for expression texts in messages).
TemplateResult<Body> parse(std::vector<Item>& items, std::string_view source, const Limits& limits);

}  // namespace tessaly::tmpl::detail
