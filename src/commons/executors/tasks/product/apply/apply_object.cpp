/*
 * Applies one core object by forced server-side apply, then checks that the reply names apiVersion
 * "v1" and the kind that was sent. apply_namespace builds a Namespace document and hands it to
 * apply_object. The reply's Secret values are wiped through wipe_secret_values before the reply is
 * dropped.
 */
#include "commons/executors/tasks/product/apply/apply_object.h"

#include <fmt/format.h>

#include "support/secret.h"

namespace tessaly::product {

// Only string members of a `data` or `stringData` object are wiped. A missing member, a member
// that is not an object, and non-string values are left as they are, so any JSON value may be
// passed.
void wipe_secret_values(nlohmann::json& object) {
  for (const char* key : {"data", "stringData"}) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) continue;
    for (auto& value : *found) {
      if (value.is_string()) secure_wipe(value.get_ref<std::string&>());
    }
  }
}

Result<void> apply_object(const kube::KubeClient& client, std::string_view path,
                          std::string_view field_manager, const nlohmann::json& document,
                          std::stop_token stop) {
  // nlohmann keeps object members sorted, so the text is compact and in key order.
  TRY_ASSIGN(nlohmann::json applied,
             client.server_side_apply(path, field_manager, document.dump(), std::move(stop)));
  // `at` throws when `kind` is absent and `get_ref` throws when it is not a string, so every
  // document sent here must carry a string kind.
  const std::string& kind = document.at("kind").get_ref<const std::string&>();
  const auto member_is = [&](const char* key, std::string_view expected) {
    const auto found = applied.find(key);
    return found != applied.end() && found->is_string() &&
           found->get_ref<const std::string&>() == expected;
  };
  // The verdict is taken before the wipe, and the wipe runs on both outcomes, so a reply of the
  // wrong kind still has its secret values overwritten before the error returns.
  const bool expected = member_is("apiVersion", "v1") && member_is("kind", kind);
  wipe_secret_values(applied);
  if (!expected) {
    return Error::format("PATCH {}: invalid response: expected a v1 {}", path, kind);
  }
  return ok();
}

Result<void> apply_namespace(const kube::KubeClient& client, std::string_view name,
                             std::string_view field_manager, const nlohmann::json& labels,
                             std::stop_token stop) {
  TRY_ASSIGN(const std::string path,
             kube::object_path("/api/v1", std::nullopt, "namespaces", name));
  nlohmann::json metadata{{"name", name}};
  // Labels are added only when they form a non-empty object, so the default null JSON leaves the
  // metadata with the name alone.
  if (labels.is_object() && !labels.empty()) metadata["labels"] = labels;
  const nlohmann::json document{
      {"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", std::move(metadata)}};
  return apply_object(client, path, field_manager, document, std::move(stop));
}

}  // namespace tessaly::product
