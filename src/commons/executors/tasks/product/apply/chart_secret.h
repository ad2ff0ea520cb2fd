#pragma once
// Chart secrets: the Secret a chart's secret provider produced, written with server-side apply
// under the field manager "installer-secret-provider" after its namespace has been applied
// (name only, so labels other managers own stay). No log line of its own.

#include <stop_token>

#include <nlohmann/json.hpp>

#include "commons/context/secret_provider.h"
#include "commons/executors/tasks/product/catalogue/provider_config.h"
#include "platform/kube/kube_client.h"
#include "support/result.h"

namespace tessaly::product {

inline constexpr std::string_view k_secret_field_manager = "installer-secret-provider";

// The Secret: apiVersion, kind, metadata (name, namespace, annotations and labels only when
// there are any), type (the Kubernetes word) and stringData (the data as plain text, present
// even when empty); no `data`.
nlohmann::json secret_document(const catalogue::SecretSpec& spec, const SecretData& data);

// Applies the namespace, then the Secret. Errors: "Failed to ensure namespace '{ns}'" over the
// client's error (no Secret request then), "Failed to apply secret '{ns}/{name}'" over it. An
// empty namespace or name fails its step before a request is sent. The data is wiped from the
// request text once sent.
Result<void> apply_chart_secret(const kube::KubeClient& client, const catalogue::SecretSpec& spec,
                                SecretData data, std::stop_token stop = {});

}  // namespace tessaly::product
