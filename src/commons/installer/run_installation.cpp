#include "commons/installer/run_installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "commons/context/store/file_store.h"
#include "commons/executors/cluster/cluster.h"
#include "commons/executors/tasks/product/catalogue/graph.h"
#include "commons/executors/tasks/product/helm/helm_client.h"
#include "commons/ssh/ansible_agent.h"
#include "support/crypto.h"
#include "support/files.h"
#include "support/log.h"
#include "support/shown_name.h"
#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target_run_installation = "tessaly_installer_cli";
constexpr std::string_view k_installer_target = "installer_commons::installer::installer";

// An empty state path means the working directory for file operations.
std::string fs_path(const std::string& state_dir) { return state_dir.empty() ? "." : state_dir; }

Result<void> probe_writable(const StateDir& state_dir) {
  const std::string dir = fs_path(state_dir.text());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = dir + "/.write-probe" + random_alphanumeric(6);
    Fd fd(::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return state_directory_not_writable(state_dir, errno);
    }
    constexpr std::string_view k_text = "tessaly-installer";
    const ssize_t written = ::write(fd.get(), k_text.data(), k_text.size());
    const int write_errno = errno;
    fd.reset();
    ::unlink(probe.c_str());
    if (written != static_cast<ssize_t>(k_text.size())) {
      return state_directory_not_writable(state_dir, written < 0 ? write_errno : ENOSPC);
    }
    return ok();
  }
  return state_directory_not_writable(state_dir, EEXIST);
}

Result<void> create_or_check_directory(const std::string& state_dir) {
  struct stat st {};
  if (::stat(fs_path(state_dir).c_str(), &st) != 0) {
    if (auto created = create_private_directories(state_dir); !created) {
      return Error::format("Failed to create state directory '{}': {}", shown_name(state_dir),
                           created.error().root_cause());
    }
    return ok();
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error::format("State path '{}' already exists but is not a directory",
                         shown_name(state_dir));
  }
  return ok();
}

RunResult not_started(InstallerErrorKind kind, Error error) {
  return {RunOutcome::not_started(InstallerError(kind, std::move(error)))};
}

Error interrupted_before_start() { return Error("Interrupted before the installation started"); }

// A stop seen between the phases before the run loop: nothing of the run is saved yet.
RunResult stopped_before_start(InstallerErrorKind kind) {
  return not_started(kind, interrupted_before_start());
}

RunResult failed(InstallerError error, Installer& installer) {
  const auto saved = installer.store()->has_state();
  return {RunOutcome::failed(std::move(error)), false, saved && *saved};
}

void fill_run_record(const config::Config& config, TelemetryRecorder& telemetry) {
  // Loaded again here, outside the record's lock; a failure leaves the list empty.
  std::vector<TelemetryBundle> bundles;
  if (config.products && !config.products->bundles_to_install.empty()) {
    if (auto catalogue = load_bundle_catalogue()) {
      bundles = telemetry_bundles(*config.products, *catalogue);
    }
  }
  telemetry.with_event([&](TelemetryEvent& event) {
    event.install_kind.reset();
    event.provider.reset();
    event.vm_count.reset();
    event.k8s_cluster_size.reset();
    event.k8s_version.reset();
    event.ssl_option.reset();
    event.domain.reset();
    event.bundles = std::move(bundles);
    if (const auto& infrastructure = config.infrastructure) {
      event.install_kind = std::string(infrastructure->type_name());
      if (const auto* full = infrastructure->full_install()) {
        event.provider = "virtuozzo";
        const auto count = full->vm_config.master_count + full->vm_config.worker_count;
        event.vm_count = count;
        event.k8s_cluster_size = count;
      } else if (const auto* nodes = infrastructure->k8s_installation()) {
        event.k8s_cluster_size = nodes->kuberenetes_cluster.control_plane_nodes.size() +
                                 nodes->kuberenetes_cluster.worker_nodes.size();
      }
    }
    if (config.cert_manager) event.ssl_option = std::string(config.cert_manager->type_name());
    if (const auto& global = config.settings.global) {
      const auto domain = trim_unicode_whitespace(global->hostname);
      if (!domain.empty()) event.domain = std::string(domain);
    }
  });
}

// The validation pass: the prefix rule, then each selected and enabled executor's check. A stop
// requested during a check (the bundle step's rendering of its catalogue looks at it) ends the
// pass at once, before anything more is logged or recorded.
std::optional<InstallerError> validate(Installer& installer, const std::stop_token& stop) {
  log::info(k_target_run_installation, "Validating configuration...");
  const auto& ctx = installer.context();
  const auto& selection = ctx.config.install_steps;
  std::vector<config::ConfigError> errors;

  std::optional<config::InstallStep> gap;
  for (const auto& executor : installer.executors()) {
    const auto step = config::parse_install_step(executor->id());
    if (!step) continue;
    if (!selection.contains(*step)) {
      if (!gap) gap = *step;
    } else if (gap) {
      errors.emplace_back(config::ConfigError::MissingInstallStep{*gap});
      break;
    }
  }

  for (const auto& executor : installer.executors()) {
    if (!is_step_selected(selection, *executor) || !executor->enabled(ctx)) continue;
    auto found = executor->validate(ctx);
    if (stop.stop_requested()) {
      // The kind of a stop right after the configuration was loaded.
      return InstallerError(InstallerErrorKind::MissingConfiguration, interrupted_before_start());
    }
    if (found) {
      log::warn(k_installer_target, "Executor {} validation errors: {}", executor->name(),
                config::fmt_config_error_list(*found));
      errors.insert(errors.end(), found->begin(), found->end());
    }
  }

  if (errors.empty()) {
    log::info(k_target_run_installation, "\u2713 Configuration is valid");
    return std::nullopt;
  }
  installer.telemetry()->with_event([&](TelemetryEvent& event) {
    for (const auto& error : errors) event.validation_errors.emplace_back(error.code());
  });
  // The OpenStack password cannot be asked for here, and validating again would find the same
  // errors: when it is all that is missing, the run ends with it like any other error.
  for (const auto& error : errors) {
    if (!error.is<config::ConfigError::MissedCloudPassword>()) return InstallerError(error);
  }
  return InstallerError(errors.front());
}

}  // namespace

std::vector<TelemetryBundle> telemetry_bundles(const config::BundleInput& products,
                                               const Bundle& catalogue) {
  std::unordered_map<Uuid, const catalogue::BundleDeployer*> by_id;
  catalogue::for_each_bundle(catalogue.bundles, [&](const catalogue::BundleDeployer& bundle,
                                                    const catalogue::BundleDeployer*) {
    by_id.try_emplace(bundle.id, &bundle);
  });
  std::vector<TelemetryBundle> out;
  for (const Uuid& id : products.bundles_to_install) {
    if (const auto found = by_id.find(id); found != by_id.end()) {
      out.push_back({found->second->name, found->second->version});
    }
  }
  return out;
}

ToolCheck default_tool_check() {
  return [](const std::vector<ToolDependency>& tools, const DependencyRecorder& record,
            const std::stop_token& stop) {
    return check_dependencies(tools, ToolInstallSettings{}, record, stop);
  };
}

Result<StateDirLock> prepare_state_directory(const StateDir& state_dir) {
  if (auto prepared = create_or_check_directory(state_dir.text()); !prepared) {
    return Error::format("{}. {}", prepared.error().message(), k_pick_writable);
  }
  // Before anything is written into it.
  TRY(check_state_directory_owner(state_dir));
  // The lock comes before the probe, so that a run refused because another one holds the
  // directory leaves no trace in it. A directory that takes no lock file takes no probe either:
  // the lock reports it as the probe would. The pid goes into the lock file only once the
  // directory is accepted, so a refused run leaves the file as it found it.
  TRY_ASSIGN(StateDirLock lock, StateDirLock::acquire(state_dir));
  TRY(probe_writable(state_dir));
  TRY(check_state_files(state_dir));
  TRY(lock.record_pid());
  return lock;
}

namespace {

// Removes what killed runs left in the temporary directory and no live process holds: tool
// kubeconfigs (they hold the cluster's token), helm values files and agent directories. Those
// of another installer running at the same time are locked by it and stay.
void remove_leftover_temporaries() {
  const std::pair<std::filesystem::path, TempNaming> kinds[] = {
      {temp_directory(), cluster::k_tool_kubeconfig_naming},
      {temp_directory(), helm::k_values_file_naming},
      {ssh::default_agent_base_dir(), ssh::k_agent_dir_naming}};
  for (const auto& [dir, naming] : kinds) {
    for (const auto& path : remove_abandoned_temporaries(dir, naming)) {
      log::info(k_target_run_installation, "Removed a leftover of an interrupted run: {}",
                shown_name(path.native()));
    }
  }
}

// The run once its state directory is held.
RunResult run_phases(const ConfigurationRequest& request,
                     const std::shared_ptr<TelemetryRecorder>& telemetry,
                     const RunServices& services, const std::stop_token& stop) {
  const StateDir& state_dir = request.state_dir;

  if (request.continue_installation) {
    auto present = FileStore(state_dir).has_state();
    if (present && *present) {
      log::info(k_target_run_installation, "Resuming from previous installation state");
    } else {
      log::error(k_target_run_installation, "No saved installation state found at '{}'.",
                 shown_name(state_dir.text()));
      log::error(k_target_run_installation,
                 "Run without --continue-installation to start a fresh installation.");
      return not_started(InstallerErrorKind::StateStore,
                         present ? Error("No saved state found; cannot use --continue-installation")
                                 : std::move(present.error()));
    }
  }

  auto config = load_configuration(request, services.wizard);
  if (!config) {
    RunResult result =
        not_started(InstallerErrorKind::MissingConfiguration, std::move(config.error()));
    result.wizard_interrupted = !request.config_path && stop.stop_requested();
    return result;
  }
  if (stop.stop_requested()) return stopped_before_start(InstallerErrorKind::MissingConfiguration);

  InstallerBuilder builder;
  builder.config(std::move(*config))
      .state_dir(state_dir)
      .telemetry(telemetry)
      .pipeline(services.pipeline);
  auto built = std::move(builder).build();
  if (!built) return {RunOutcome::not_started(std::move(built.error())), false};
  Installer& installer = *built;

  fill_run_record(installer.context().config, *telemetry);

  if (auto invalid = validate(installer, stop)) {
    return {RunOutcome::not_started(std::move(*invalid))};
  }

  log::info(k_target_run_installation, "Checking binary dependencies...");
  std::vector<ToolDependency> tools;
  const auto& ctx = installer.context();
  for (const auto& executor : installer.executors()) {
    if (!is_step_selected(ctx.config.install_steps, *executor) || !executor->enabled(ctx)) continue;
    auto declared = executor->dependencies();
    tools.insert(tools.end(), declared.begin(), declared.end());
  }
  const DependencyRecorder record = [&](const std::string& name,
                                        const std::optional<std::string>& version) {
    telemetry->with_event([&](TelemetryEvent& event) {
      event.dependencies.push_back({name, version});
    });
  };
  if (auto checked = services.check_tools(tools, record, stop); !checked) {
    return not_started(InstallerErrorKind::ProductInstall, std::move(checked.error()));
  }
  log::info(k_target_run_installation, "\u2713 Dependencies satisfied");
  if (stop.stop_requested()) return stopped_before_start(InstallerErrorKind::ProductInstall);

  remove_leftover_temporaries();
  log::info(k_target_run_installation, "Running installation...");
  if (auto ran = installer.run(stop); !ran) return failed(std::move(ran.error()), installer);
  if (auto cleared = installer.store()->clear(); !cleared) {
    return failed(InstallerError(InstallerErrorKind::StateStore, std::move(cleared.error())),
                  installer);
  }
  log::info(k_target_run_installation, "Installation finished.");
  return {RunOutcome::finished()};
}

}  // namespace

RunResult run_installation(const ConfigurationRequest& request,
                           const std::shared_ptr<TelemetryRecorder>& telemetry,
                           const RunServices& services, const std::stop_token& stop) {
  auto held = prepare_state_directory(request.state_dir);
  RunResult result = held ? run_phases(request, telemetry, services, stop)
                          : not_started(InstallerErrorKind::StateStore, std::move(held.error()));
  if (held) result.state_dir_lock = std::move(*held);
  result.interrupted = result.outcome.kind != RunOutcome::Kind::Finished && stop.stop_requested();
  return result;
}

}  // namespace tessaly
