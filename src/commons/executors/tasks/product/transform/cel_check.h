#pragma once
// The configuration-time check of CEL expression maps (provider mappings and chart transforms).

#include <optional>
#include <string_view>
#include <vector>

#include "commons/config/config_error.h"
#include "commons/executors/tasks/product/transform/transform.h"

namespace tessaly {

// The problems of one map, in ascending target order: an empty map is the one problem "must not
// be an empty map" without a target; otherwise each entry's problem, targeted at its key.
std::vector<config::CelMapProblem> validate_cel_map(const TransformMap& map);

// Compiles `expression` and evaluates it once with `data` bound to an empty object. Only a parse
// error ("invalid CEL: {}") or a reference to a variable other than `data` is a problem; missing
// keys, kind mismatches and unknown functions pass.
std::optional<config::CelMapProblem> check_cel_expression(std::string_view target,
                                                          std::string_view expression);

}  // namespace tessaly
