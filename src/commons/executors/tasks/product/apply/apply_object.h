#pragma once
// Server-side apply of one core ("v1") object through the Kubernetes API client, forced, under a
// field manager. The reply must be the applied object: a JSON object with apiVersion "v1" and
// the kind that was sent; it is read, its secret values wiped, and dropped. Errors never quote a
// body.

#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/kube/kube_client.h"
#include "support/result.h"

namespace tessaly::product {

// Overwrites the string values under `data` and `stringData` of `object` (a Secret's values)
// before the object is freed.
void wipe_secret_values(nlohmann::json& object);

// Applies `document` (a core object with `kind`) at `path`; the document's text is wiped once
// sent. Error: the client's, or "PATCH {path}: invalid response: expected a v1 {kind}".
Result<void> apply_object(const kube::KubeClient& client, std::string_view path,
                          std::string_view field_manager, const nlohmann::json& document,
                          std::stop_token stop = {});

// Applies {"apiVersion":"v1","kind":"Namespace","metadata":{"name":…}}, with `labels` in the
// metadata when there are any, at /api/v1/namespaces/{name}. An empty name fails before a
// request is sent: "Empty name for namespaces".
Result<void> apply_namespace(const kube::KubeClient& client, std::string_view name,
                             std::string_view field_manager, const nlohmann::json& labels = {},
                             std::stop_token stop = {});

}  // namespace tessaly::product
