/*
 * Collects the optional parts of an Installer through chainable setters and assembles it in
 * build(). build() fills in defaults for the state directory, store and telemetry, loads the saved
 * state and picks the configuration. It then restores progress into the context, checks a saved
 * kubeconfig again and lays out the pipeline from the factories that are set. The setters only
 * store values; all checks and defaults wait for build().
 */
#include "commons/installer/builder.h"

#include "commons/context/store/file_store.h"
#include "commons/context/store/paths.h"
#include "commons/executors/combinators/sequence.h"
#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "support/log.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target_builder = "installer_commons::installer::builder";

}  // namespace

InstallerBuilder& InstallerBuilder::config(std::optional<config::Config> config) {
  m_config = std::move(config);
  return *this;
}

InstallerBuilder& InstallerBuilder::state_dir(StateDir state_dir) {
  m_state_dir = std::move(state_dir);
  return *this;
}

InstallerBuilder& InstallerBuilder::store(std::shared_ptr<Store> store) {
  m_store = std::move(store);
  return *this;
}

InstallerBuilder& InstallerBuilder::telemetry(std::shared_ptr<TelemetryRecorder> telemetry) {
  m_telemetry = std::move(telemetry);
  return *this;
}

InstallerBuilder& InstallerBuilder::pipeline(PipelineFactories factories) {
  m_factories = std::move(factories);
  return *this;
}

// Rvalue-qualified: the members are moved out, so the builder must not be used after build().
tl::expected<Installer, InstallerError> InstallerBuilder::build() && {
  const StateDir state_dir = m_state_dir ? *m_state_dir : StateDir(default_state_dir());
  // The default store is built on the same state directory the context gets.
  if (!m_store) m_store = std::make_shared<FileStore>(state_dir);
  if (!m_telemetry) m_telemetry = std::make_shared<TelemetryRecorder>();

  // A missing deployment id only warns; the run goes on with events that lack it.
  if (auto id = m_store->deployment_id()) {
    m_telemetry->with_event([&](TelemetryEvent& event) { event.deployment_id = *id; });
  } else {
    log::warn(k_target_builder,
              "Could not resolve a stable deployment id ({}); telemetry events for this run will "
              "not be correlatable across the deployment lifecycle.",
              id.error().message());
  }

  // An error means the store could not be read; an empty optional inside means nothing was saved
  // yet.
  auto saved = m_store->load();
  if (!saved) {
    return tl::unexpected(InstallerError(InstallerErrorKind::StateStore, std::move(saved.error())));
  }
  std::optional<config::Config> config = std::move(m_config);
  // An explicit configuration always wins; the saved one is used only when none was given.
  if (!config && *saved && (*saved)->config) config = std::move((*saved)->config);
  if (!config) {
    return tl::unexpected(InstallerError(
        InstallerErrorKind::MissingConfiguration,
        Error("InstallerBuilder: `config` is required when no persisted state is available")));
  }

  InstallContext context(std::move(*config), state_dir);
  // Data and completed step hashes are restored only from saved state; otherwise the context
  // starts empty.
  if (*saved) {
    context.state = std::move((*saved)->data);
    context.completed_steps_hashes = std::move((*saved)->completed_steps_hashes);
  }
  // A kubeconfig an earlier run fetched into the state directory came from a node: checked
  // again before the later steps read it, as a fresh fetch is.
  if (auto trusted = check_saved_kubeconfig(context.state.kubernetes_cluster, context.state_dir);
      !trusted) {
    return tl::unexpected(
        InstallerError(InstallerErrorKind::KubeconfigSetup, Error(trusted.error())));
  }
  context.telemetry = m_telemetry;

  const auto& selection = context.config.install_steps;
  // Warns only for selected steps whose factory is not set; nothing is refused.
  auto missing = [&](config::InstallStep step, bool available) {
    if (!available && selection.contains(step)) {
      log::warn(k_target_builder, "Step '{}' is not available in this build and is omitted",
                config::install_step_text(step));
    }
  };
  missing(config::InstallStep::Vm, static_cast<bool>(m_factories.vm_children));
  missing(config::InstallStep::K8s, static_cast<bool>(m_factories.k8s_children));
  missing(config::InstallStep::Kubeconfig, static_cast<bool>(m_factories.kubeconfig));
  missing(config::InstallStep::Bundle, static_cast<bool>(m_factories.bundle));

  std::vector<ExecutorPtr> pipeline;
  // The VM and K8s stages are always added, with no children when their factory is absent.
  // Kubeconfig and bundle follow only when set, in that order.
  pipeline.push_back(
      vm_stage(m_factories.vm_children ? m_factories.vm_children() : std::vector<ExecutorPtr>{}));
  pipeline.push_back(k8s_stage(m_factories.k8s_children ? m_factories.k8s_children()
                                                        : std::vector<ExecutorPtr>{}));
  if (m_factories.kubeconfig) pipeline.push_back(m_factories.kubeconfig());
  if (m_factories.bundle) {
    auto bundle = m_factories.bundle();
    // A bundle that fails to load ends the build as a configuration error.
    if (!bundle) {
      return tl::unexpected(InstallerError(
          InstallerErrorKind::MissingConfiguration,
          Error::format("Failed to load bundle from file: {}", bundle.error().message())));
    }
    pipeline.push_back(std::move(*bundle));
  }

  return Installer(std::move(context), std::move(pipeline), std::move(m_store),
                   std::move(m_telemetry));
}

}  // namespace tessaly
