#include "commons/context/install_context.h"

#include "commons/context/store/paths.h"
#include "commons/context/secret_provider.h"
#include "commons/context/value_provider.h"
#include "commons/ssh/ssh_manager.h"
#include "support/text.h"

namespace tessaly {

namespace {

std::filesystem::path normalised_state_dir(const std::filesystem::path& state_dir) {
  const std::string text = utf8_lossy(state_dir.native());
  return std::filesystem::path(utf8_lossy(expand_and_absolutize(text).native()));
}

}  // namespace

InstallContext::InstallContext(config::Config config_in, const std::filesystem::path& state_dir_in)
    : state_dir(normalised_state_dir(state_dir_in)),
      telemetry(std::make_shared<TelemetryRecorder>()),
      progress(std::make_shared<NoopProgressObserver>()) {
  config = std::move(config_in);
  ssh = std::make_unique<ssh::SshManager>(config.settings.ssh, state_dir / "known_hosts");
}

InstallContext::InstallContext(InstallContext&&) noexcept = default;
InstallContext& InstallContext::operator=(InstallContext&&) noexcept = default;
InstallContext::~InstallContext() = default;

}  // namespace tessaly
