#pragma once
// Shared by the bundle step's tests: catalogue texts, a context, recording stand-ins for the
// deployment, the providers and the progress observer.

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/context/progress_observer.h"
#include "commons/executors/tasks/product/bundle/bundle.h"

namespace tessaly::bundle_testing {

// A catalogue text: `bundles` (YAML list items, indented by two), then further top-level keys.
inline std::string catalogue_text(const std::string& bundles, const std::string& rest = "") {
  return "bundles:\n" + bundles + rest;
}

// One bundle list item; `id_digit` fills the last group of the id.
inline std::string bundle_item(char id_digit, const std::string& name,
                               const std::string& extra = "", const std::string& charts = "") {
  return "  - id: 00000000-0000-0000-0000-00000000000" + std::string(1, id_digit) +
         "\n    name: " + name + "\n    version: 1.0.0\n    namespace: ns\n    description: d\n" +
         extra + (charts.empty() ? "" : "    charts:\n" + charts);
}

inline Uuid bundle_uuid(char id_digit) {
  return Uuid::parse("00000000-0000-0000-0000-00000000000" + std::string(1, id_digit)).value();
}

inline Bundle parsed(const std::string& text, BundleServices services = default_bundle_services()) {
  auto document = parse_bundle_catalogue(text);
  if (!document) throw std::runtime_error(document.error().message());
  return Bundle(std::move(*document), std::move(services));
}

inline InstallContext context_with(config::Config config) {
  return InstallContext(std::move(config), StateDir(std::string()));
}

class RecordingObserver final : public ProgressObserver {
 public:
  void on_event(ProgressEvent event) override { events.push_back(std::move(event)); }
  std::vector<ProgressEvent> events;
};

class RecordedSecretProvider final : public SecretProvider {
 public:
  explicit RecordedSecretProvider(catalogue::SecretProviderConfig given)
      : config(std::move(given)) {}
  Result<std::optional<SecretData>> provide(const InstallContext&) const override {
    return std::optional<SecretData>();
  }
  catalogue::SecretProviderConfig config;
};

class RecordedValueProvider final : public ValueProvider {
 public:
  explicit RecordedValueProvider(catalogue::ValueProviderConfig given) : config(std::move(given)) {}
  Result<nlohmann::json> provide_and_transform(const InstallContext&) const override {
    return nlohmann::json();
  }
  catalogue::ValueProviderConfig config;
};

// Services that record the deployed bundles (name and values), fail the bundle named
// `fail_name` and request a stop on `stop_after_deploy` (when set) after each deployment.
struct RecordingServices {
  std::vector<std::pair<std::string, nlohmann::json>> deployed;
  std::string fail_name;
  std::stop_source* stop_after_deploy = nullptr;

  BundleServices services() {
    BundleServices out = default_bundle_services();
    out.deploy_bundle = [this](const catalogue::BundleDeployer& bundle, InstallContext&,
                               std::stop_token) -> Result<void> {
      deployed.emplace_back(bundle.name, bundle.bundle_values);
      if (stop_after_deploy) stop_after_deploy->request_stop();
      if (bundle.name == fail_name) return Error("helm failed").context("Failed to deploy");
      return ok();
    };
    out.make_secret_provider = [](std::string_view, const catalogue::SecretProviderConfig& c) {
      return std::unique_ptr<SecretProvider>(std::make_unique<RecordedSecretProvider>(c));
    };
    out.make_value_provider = [](std::string_view, const catalogue::ValueProviderConfig& c) {
      return std::unique_ptr<ValueProvider>(std::make_unique<RecordedValueProvider>(c));
    };
    return out;
  }
};

}  // namespace tessaly::bundle_testing
