#pragma once
// InstallContext: the record one installation run shares among all its steps. Steps hand
// results to later steps only through it. Owned by the installer; not copyable, movable.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "commons/config/config.h"
#include "commons/context/meta.h"
#include "commons/context/progress_observer.h"
#include "commons/context/store/paths.h"
#include "commons/telemetry/recorder.h"

namespace tessaly {

class SecretProvider;
class ValueProvider;
namespace ssh {
class SshManager;
}

class InstallContext {
 public:
  // Takes the configuration over. `state_dir` is the normalised state directory (a path given
  // as it is becomes one on the way in); an empty path stays empty. Cannot fail.
  InstallContext(config::Config config, const StateDir& state_dir);
  InstallContext(InstallContext&&) noexcept;
  InstallContext& operator=(InstallContext&&) noexcept;
  InstallContext(const InstallContext&) = delete;
  InstallContext& operator=(const InstallContext&) = delete;
  ~InstallContext();

  config::Config config;
  // The run data (`state.vms`, `state.credentials`, …): what meta.yaml persists.
  State state;
  std::filesystem::path state_dir;
  // Step id to fingerprint of the configuration it completed with.
  StepHashes completed_steps_hashes;
  // A fresh recorder of its own; the builder replaces it with the run's shared one.
  std::shared_ptr<TelemetryRecorder> telemetry;
  // Logins to the nodes with the configured identity; host keys are trusted on first use and
  // recorded in `state_dir`/known_hosts.
  std::unique_ptr<ssh::SshManager> ssh;
  std::shared_ptr<ProgressObserver> progress;
  // Filled by the bundle step; ordered by id in byte order.
  std::map<std::string, std::unique_ptr<SecretProvider>> secret_providers;
  std::map<std::string, std::unique_ptr<ValueProvider>> value_providers;
  // (release name, namespace) pairs; no step sets it.
  std::optional<std::set<std::pair<std::string, std::string>>> deployed_releases;
};

}  // namespace tessaly
