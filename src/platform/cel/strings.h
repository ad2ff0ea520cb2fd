#pragma once
// String functions: contains, startsWith, endsWith, matches.

#include <span>
#include <string_view>

#include "platform/cel/eval_error.h"

namespace tessaly::cel {

EvalResult string_contains(std::string_view name, std::span<const Value> args);
EvalResult string_starts_with(std::string_view name, std::span<const Value> args);
EvalResult string_ends_with(std::string_view name, std::span<const Value> args);
// RE2 partial match. A bad pattern is InvalidArgument with a fixed text that never quotes the
// pattern; RE2 never writes to stderr.
EvalResult string_matches(std::string_view name, std::span<const Value> args);

}  // namespace tessaly::cel
