#pragma once
// The type conversion functions int, uint, double, string, bytes, bool, timestamp, duration.

#include <span>
#include <string>
#include <string_view>

#include "platform/cel/eval_error.h"

namespace tessaly::cel {

EvalResult to_int(std::string_view name, std::span<const Value> args);
EvalResult to_uint(std::string_view name, std::span<const Value> args);
EvalResult to_double(std::string_view name, std::span<const Value> args);
EvalResult to_string(std::string_view name, std::span<const Value> args);
EvalResult to_bytes(std::string_view name, std::span<const Value> args);
EvalResult to_bool(std::string_view name, std::span<const Value> args);
EvalResult to_timestamp(std::string_view name, std::span<const Value> args);
EvalResult to_duration(std::string_view name, std::span<const Value> args);

// The shortest text that reads back as the same double ("123.456", "-0.0045", "NaN").
std::string double_text(double d);

}  // namespace tessaly::cel
