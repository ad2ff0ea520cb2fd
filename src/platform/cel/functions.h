#pragma once
// The fixed registry of standard functions and operators. Operators are named as the language
// names them: "_+_", "_==_", "!_", "-_", "@in", "_[_]" is the index operator (evaluated inline).

#include <span>
#include <string_view>

#include "platform/cel/eval_error.h"

namespace tessaly::cel {

enum class CallStyle { Global = 1, Receiver = 2, Both = 3 };

// Arguments are already evaluated and free of errors. A receiver call passes the target first.
using FunctionImpl = EvalResult (*)(std::string_view name, std::span<const Value> args);

struct Function {
  std::string_view name;
  CallStyle style;
  FunctionImpl impl;
};

// The function of that name, or nullptr when none exists.
const Function* find_function(std::string_view name);

// "no matching overload for 'name' applied to (int, string)".
tl::unexpected<EvalError> no_overload(std::string_view name, std::span<const Value> args);

}  // namespace tessaly::cel
