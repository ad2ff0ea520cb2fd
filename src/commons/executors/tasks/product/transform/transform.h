#pragma once
// Expression transforms: bind a provider's JSON output as the variable `data`, then set target
// paths of a JSON base to the values of CEL expressions.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cel/cel.h"
#include "support/result.h"

namespace tessaly {

// Target path ("a.b.c") -> expression, applied in ascending byte order of the target.
using TransformMap = std::map<std::string, std::string>;

// A context with `data` bound to a copy of `data`. Fails with
// "failed to bind CEL variable 'data': {}".
Result<cel::Context> bind_cel_data(const nlohmann::json& data);

// Sets every target of `mapping` in `base` to its expression's JSON value and returns the base.
// Each expression is compiled when its entry is applied; the first failure drops the base and
// returns "invalid CEL expression '{}': {}", "CEL expression '{}' failed to evaluate: {}" or
// "CEL expression '{}' produced a non-JSON value: {}" (the expression, then the reason). An
// empty mapping returns the base untouched, whatever it is.
Result<nlohmann::json> apply_transforms(const TransformMap& mapping, const cel::Context& ctx,
                                        nlohmann::json base);

// Splits at every separator, keeping empty pieces: "" -> {""}, "a." -> {"a", ""}.
std::vector<std::string_view> split_text(std::string_view text, char separator);

}  // namespace tessaly
