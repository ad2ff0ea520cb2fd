#pragma once
// InstallerBuilder: opens the store, restores any saved state into a new context and assembles
// the pipeline (vm stage, k8s stage, kubeconfig step, bundle step).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "commons/installer/installer.h"
#include "support/result.h"

namespace tessaly {

// Makers of the pipeline's steps. A slot left empty is a step this build does not have yet: the
// stages are always present (with no children), the two single steps are left out. The bundle
// slot loads the catalogue and can fail: the build then fails with the missing-configuration
// kind and "Failed to load bundle from file: {}" holding the loader's message.
struct PipelineFactories {
  std::function<std::vector<ExecutorPtr>()> vm_children;
  std::function<std::vector<ExecutorPtr>()> k8s_children;
  std::function<ExecutorPtr()> kubeconfig;
  std::function<Result<ExecutorPtr>()> bundle;
};

class InstallerBuilder {
 public:
  InstallerBuilder& config(std::optional<config::Config> config);
  // Without one, the default state directory.
  InstallerBuilder& state_dir(StateDir state_dir);
  InstallerBuilder& store(std::shared_ptr<Store> store);
  InstallerBuilder& telemetry(std::shared_ptr<TelemetryRecorder> telemetry);
  InstallerBuilder& pipeline(PipelineFactories factories);

  // Fails with the state-store kind when the saved state cannot be read, and with the
  // missing-configuration kind when no configuration is given and none is saved or when the
  // bundle slot fails, and with the kubeconfig-setup kind when the saved state names a
  // kubeconfig an earlier run fetched into the state directory that check_saved_kubeconfig
  // refuses. A deployment id that cannot be had only warns.
  tl::expected<Installer, InstallerError> build() &&;

 private:
  std::optional<config::Config> m_config;
  std::optional<StateDir> m_state_dir;
  std::shared_ptr<Store> m_store;
  std::shared_ptr<TelemetryRecorder> m_telemetry;
  PipelineFactories m_factories;
};

}  // namespace tessaly
