#pragma once
// The deep merge of JSON values that catalogue rendering, the bundle step and chart deployment
// share.

#include <nlohmann/json.hpp>

namespace tessaly {

// Merges `overlay` into `target`. When both are objects, each overlay key is merged into the
// target's value under that key (added when the target lacks it); otherwise the target becomes a
// copy of the overlay: lists are replaced, a null overlay makes the target null. Recursion goes as
// deep as both values' objects nest (the YAML readers bound that at 128 levels).
void merge_json_values(nlohmann::json& target, const nlohmann::json& overlay);

}  // namespace tessaly
