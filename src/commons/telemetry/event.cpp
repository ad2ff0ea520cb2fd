/*
 * Turns a TelemetryEvent into ordered JSON, where keys stay in insertion order and so follow field
 * order. Helpers leave out absent optionals and empty lists rather than writing null or []. Enum
 * values become text by indexing parallel string arrays with the enum's underlying value.
 */
#include "commons/telemetry/event.h"

namespace tessaly {

namespace {

// Indexed by the enum's underlying value, so each array needs one entry per enumerator in
// declaration order.
constexpr std::string_view k_outcomes[] = {"completed", "skipped", "failed"};
constexpr std::string_view k_categories[] = {
    "missing_configuration", "configuration", "vm_provisioning", "kubernetes_provisioning",
    "kubeconfig_setup",      "cert_manager",  "product_install", "state_store"};

using Json = nlohmann::ordered_json;

// An absent value leaves the key out entirely; no null is written.
template <typename T>
void put_optional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

// An empty vector leaves the key out instead of writing an empty array.
template <typename T, typename F>
void put_list(Json& out, const char* key, const std::vector<T>& items, F&& to_json) {
  if (items.empty()) return;
  Json list = Json::array();
  for (const T& item : items) list.push_back(to_json(item));
  out[key] = std::move(list);
}

}  // namespace

std::string_view step_outcome_text(StepOutcome outcome) {
  return k_outcomes[static_cast<std::size_t>(outcome)];
}

std::string_view error_category_text(ErrorCategory category) {
  return k_categories[static_cast<std::size_t>(category)];
}

nlohmann::ordered_json telemetry_event_json(const TelemetryEvent& event) {
  Json out = Json::object();
  out["installer_version"] = event.installer_version;
  // An empty deployment_id counts as absent.
  if (!event.deployment_id.empty()) out["deployment_id"] = event.deployment_id;
  put_optional(out, "install_mode", event.install_mode);
  put_optional(out, "install_kind", event.install_kind);
  put_optional(out, "provider", event.provider);
  put_list(out, "bundles", event.bundles, [](const TelemetryBundle& bundle) {
    return Json{{"name", bundle.name}, {"version", bundle.version}};
  });
  put_optional(out, "ssl_option", event.ssl_option);
  put_optional(out, "vm_count", event.vm_count);
  put_optional(out, "k8s_cluster_size", event.k8s_cluster_size);
  put_optional(out, "k8s_version", event.k8s_version);
  put_optional(out, "domain", event.domain);
  put_list(out, "steps", event.steps, [](const TelemetryStep& step) {
    Json item = Json::object();
    item["id"] = step.id;
    item["name"] = step.name;
    // The outcome is written as its text, not as a number.
    item["outcome"] = step_outcome_text(step.outcome);
    put_optional(item, "duration_ms", step.duration_ms);
    put_optional(item, "error_category", step.error_category);
    return item;
  });
  put_list(out, "dependencies", event.dependencies, [](const TelemetryDependency& dependency) {
    Json item = Json::object();
    item["name"] = dependency.name;
    put_optional(item, "version", dependency.version);
    return item;
  });
  // Validation error codes go in as a plain array of strings.
  put_list(out, "validation_errors", event.validation_errors,
           [](const std::string& code) { return Json(code); });
  put_optional(out, "failed_step", event.failed_step);
  put_optional(out, "error_category", event.error_category);
  return out;
}

}  // namespace tessaly
