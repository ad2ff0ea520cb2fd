/*
 * Merges overlay objects into the target key by key, recursing on shared keys, and otherwise
 * replaces the target with a copy of the overlay.
 */
#include "commons/executors/tasks/product/catalogue/json_merge.h"

namespace tessaly {

void merge_json_values(nlohmann::json& target, const nlohmann::json& overlay) {
  if (!target.is_object() || !overlay.is_object()) {
    target = overlay;
    return;
  }
  for (const auto& [key, value] : overlay.items()) {
    auto found = target.find(key);
    if (found == target.end()) {
      target.emplace(key, value);
    } else {
      merge_json_values(*found, value);
    }
  }
}

}  // namespace tessaly
