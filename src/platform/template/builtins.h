#pragma once
// The fixed set of built-in filters, tests and functions.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/value.h"

namespace tessaly::tmpl::detail {

class Renderer;
struct Expr;

// Arguments after binding: one slot per parameter, nullopt where the caller gave none.
using Arguments = std::vector<std::optional<Value>>;
using BuiltinFn = TemplateResult<Value> (*)(Renderer&, const Expr&, const Value& subject,
                                            const Arguments&);

struct Builtin {
  std::string_view name;
  std::vector<std::string_view> params;
  std::size_t required = 0;
  BuiltinFn fn = nullptr;
  bool accepts_undefined = false;  // `default`, `defined`, `undefined`
};

const Builtin* find_filter(std::string_view name);
const Builtin* find_test(std::string_view name);
bool is_function(std::string_view name);

// "`replace` takes 2 or 3 arguments, got 1"
std::string arity_message(const Builtin& builtin, std::size_t given);

// Calls range / dict / namespace.
TemplateResult<Value> call_function(Renderer& renderer, const std::string& name,
                                    std::vector<Value>& positional,
                                    std::vector<std::pair<std::string, Value>>& keywords);

}  // namespace tessaly::tmpl::detail
