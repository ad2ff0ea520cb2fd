/*
 * Builds the install context: it stores the state directory, gives the context a fresh telemetry
 * recorder and a no-op progress observer, takes ownership of the config, and then creates the SSH
 * manager.
 */
#include "commons/context/install_context.h"

#include "commons/context/secret_provider.h"
#include "commons/context/value_provider.h"
#include "commons/ssh/ssh_manager.h"

namespace tessaly {

InstallContext::InstallContext(config::Config config_in, const StateDir& state_dir_in)
    : state_dir(state_dir_in.path()),
      telemetry(std::make_shared<TelemetryRecorder>()),
      progress(std::make_shared<NoopProgressObserver>()) {
  config = std::move(config_in);
  // This must run after config is assigned and state_dir is set, because it reads the SSH settings
  // and the known-hosts path from both.
  ssh = std::make_unique<ssh::SshManager>(config.settings.ssh, state_dir / k_known_hosts_file_name);
}

InstallContext::InstallContext(InstallContext&&) noexcept = default;
InstallContext& InstallContext::operator=(InstallContext&&) noexcept = default;
InstallContext::~InstallContext() = default;

}  // namespace tessaly
