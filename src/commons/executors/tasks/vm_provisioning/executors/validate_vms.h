#pragma once
// ValidateVmsExecutor: the step "Validate provisioned VMs", second child of the `vm` stage.
// Freshly created machines need time to boot, so it tries each provisioned machine in turn
// until it runs "echo SSH connection successful" over SSH, with growing pauses between
// attempts, and fails when a machine never answers. It changes nothing in the context.

#include <chrono>
#include <cstdint>
#include <string>

#include "commons/executors/executor.h"

namespace tessaly {

// The step's constants; the defaults are the production values, tests shorten them.
struct ValidateVmsSettings {
  std::uint16_t port = 22;
  int attempts = 10;
  // Each attempt's limit, counted from just before the SSH call.
  std::chrono::milliseconds attempt_limit{10000};
  // The pause after the first failed attempt; it doubles after each further one up to
  // `max_pause`. No pause follows the last attempt.
  std::chrono::milliseconds first_pause{5000};
  std::chrono::milliseconds max_pause{60000};
};

class ValidateVmsExecutor final : public Executor {
 public:
  explicit ValidateVmsExecutor(ValidateVmsSettings settings = {}) : m_settings(settings) {}

  std::string_view name() const override { return "Validate provisioned VMs"; }
  std::string id() const override { return "validate_provisioned_v_ms"; }
  // Fails with "Missing provisioned VMs in context", "No VMs were provisioned", "Missing SSH
  // settings in context", "SSH validation failed for {} VM(s). Check the logs above for
  // details." or, on a stop request, "SSH validation of provisioned VMs was interrupted".
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // 15 seconds per configured machine with full_install, else 15.
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // [MissedSshConfig] without the ssh section (logged at error), else nothing.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // The presence word of the ssh section, then its encoding.
  std::string config_fingerprint(const InstallContext& ctx) const override;

 private:
  ValidateVmsSettings m_settings;
};

}  // namespace tessaly
