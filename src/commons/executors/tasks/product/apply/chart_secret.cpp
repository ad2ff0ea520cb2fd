/*
 * Builds a Secret document from a provider's spec and data, applies its namespace, then the
 * Secret. The plaintext is wiped from the request document and from the step's copy of the data,
 * whatever the outcome.
 */
#include "commons/executors/tasks/product/apply/chart_secret.h"

#include "commons/executors/tasks/product/apply/apply_object.h"
#include "support/secret.h"

namespace tessaly::product {
namespace {

Result<void> apply_secret(const kube::KubeClient& client, const catalogue::SecretSpec& spec,
                          const SecretData& data, std::stop_token stop) {
  TRY_ASSIGN(const std::string path,
             kube::object_path("/api/v1", spec.namespace_name, "secrets", spec.name));
  // This document holds the plaintext in stringData. It is wiped once apply_object returns, on
  // success or failure, because apply_object wipes only the reply.
  nlohmann::json document = secret_document(spec, data);
  auto applied = apply_object(client, path, k_secret_field_manager, document, std::move(stop));
  wipe_secret_values(document);
  return applied;
}

}  // namespace

nlohmann::json secret_document(const catalogue::SecretSpec& spec, const SecretData& data) {
  nlohmann::json metadata{{"name", spec.name}, {"namespace", spec.namespace_name}};
  if (!spec.annotations.empty()) metadata["annotations"] = spec.annotations;
  if (!spec.labels.empty()) metadata["labels"] = spec.labels;
  nlohmann::json string_data = nlohmann::json::object();
  // The values are copied into the JSON, so `data` keeps its own plaintext, which
  // apply_chart_secret wipes separately.
  for (const auto& [key, value] : data) string_data[key] = value;
  return {{"apiVersion", "v1"},
          {"kind", "Secret"},
          {"metadata", std::move(metadata)},
          {"type", catalogue::kubernetes_secret_type(spec.type)},
          {"stringData", std::move(string_data)}};
}

Result<void> apply_chart_secret(const kube::KubeClient& client, const catalogue::SecretSpec& spec,
                                SecretData data, std::stop_token stop) {
  // The immediately invoked lambda lets TRY return early while the wipe below still runs on every
  // way out. A namespace failure returns before any Secret request is sent.
  auto applied = [&]() -> Result<void> {
    TRY(apply_namespace(client, spec.namespace_name, k_secret_field_manager, {}, stop),
        "Failed to ensure namespace '{}'", spec.namespace_name);
    TRY(apply_secret(client, spec, data, stop), "Failed to apply secret '{}/{}'",
        spec.namespace_name, spec.name);
    return ok();
  }();
  // `data` was taken by value, so this wipes the function's own copy, not the caller's.
  for (auto& entry : data) secure_wipe(entry.second);
  return applied;
}

}  // namespace tessaly::product
