/*
 * Checks that each provisioned machine in the context answers an SSH probe command, and tries the
 * machines one at a time in list order. execute walks the list and calls validate_one_vm for each
 * machine. validate_one_vm runs up to `attempts` tries with growing pauses between them.
 * try_vm_once turns each SSH call into Passed, Failed or Stopped and logs why. A Stopped outcome
 * ends the whole step at once, while Failed machines are collected so that every machine is tried
 * before one summary error is returned.
 */
#include "commons/executors/tasks/vm_provisioning/executors/validate_vms.h"

#include <algorithm>

#include "commons/config/validation.h"
#include "commons/context/install_context.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "commons/ssh/ssh_manager.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::string_view k_validate_vms_target =
    "installer_commons::executors::tasks::vm_provisioning::executors::validate_vms";
constexpr std::string_view k_vm_probe_command = "echo SSH connection successful";
// Seconds added to the time estimate for each configured machine.
constexpr std::uint64_t k_seconds_per_vm = 15;

// Passed and Stopped both end a machine's retries. Only Failed leads to another attempt.
enum class VmAttempt { Passed, Failed, Stopped };

// One SSH attempt and its log line.
VmAttempt try_vm_once(ssh::SshManager& ssh, const ProvisionedVM& vm, int attempt,
                      const ValidateVmsSettings& settings, const std::stop_token& stop) {
  // The deadline is fixed just before the call, so attempt_limit covers only this SSH call and
  // never the pause before it.
  const auto deadline = std::chrono::steady_clock::now() + settings.attempt_limit;
  auto output = ssh.run_command(vm.ip_address, settings.port, k_vm_probe_command,
                                ssh::CallLimits{stop, deadline});
  // A returned output means the command ran. A nonzero exit status still counts as a failed
  // attempt, and its stderr, decoded lossily and trimmed, goes into the warning.
  if (output) {
    if (output->exit_status == 0) {
      log::info(k_validate_vms_target, "✓ {} is accessible via SSH", vm.name);
      return VmAttempt::Passed;
    }
    const std::string err = utf8_lossy(output->stderr_bytes);
    log::warn(k_validate_vms_target, "  ✗ Connection failed (attempt {}/{}): {}", attempt,
              settings.attempts, trim_unicode_whitespace(err));
    return VmAttempt::Failed;
  }
  // Without output, the error is either an interruption or an SSH error. A cancellation returns
  // Stopped without logging, and any other interruption is logged as a time-out and retried.
  if (const auto* interrupted = std::get_if<ssh::Interrupted>(&output.error())) {
    if (*interrupted == ssh::Interrupted::Cancelled) return VmAttempt::Stopped;
    log::warn(k_validate_vms_target, "  ✗ SSH attempt timed out after {} (attempt {}/{})",
              ssh::short_duration(settings.attempt_limit), attempt, settings.attempts);
    return VmAttempt::Failed;
  }
  // Every other error is shown by its SshError display text and retried.
  log::warn(k_validate_vms_target, "  ✗ SSH error (attempt {}/{}): {}", attempt, settings.attempts,
            std::get<ssh::SshError>(output.error()).display());
  return VmAttempt::Failed;
}

// All attempts on one machine, with the pauses between them.
VmAttempt validate_one_vm(ssh::SshManager& ssh, const ProvisionedVM& vm,
                          const ValidateVmsSettings& settings, const std::stop_token& stop) {
  log::info(k_validate_vms_target, "Validating SSH connectivity to {} ({})", vm.name,
            vm.ip_address);
  // With the defaults, the pauses are 5, 10, 20 and 40 s, then 60 s capped by max_pause four
  // times, which gives nine pauses between ten attempts.
  auto pause = settings.first_pause;
  for (int attempt = 1; attempt <= settings.attempts; ++attempt) {
    log::info(k_validate_vms_target, "  Attempt {}/{} - connecting to {}...", attempt,
              settings.attempts, vm.ip_address);
    const VmAttempt outcome = try_vm_once(ssh, vm, attempt, settings, stop);
    if (outcome != VmAttempt::Failed) return outcome;
    // No pause follows the last attempt.
    if (attempt == settings.attempts) break;
    log::info(k_validate_vms_target, "  Waiting {} before next retry...",
              ssh::short_duration(pause));
    // A false return from sleep_unless_stopped is taken as a stop request during the pause, so the
    // machine ends as Stopped.
    if (!sleep_unless_stopped(pause, stop)) return VmAttempt::Stopped;
    // Doubling happens after the sleep, so the first pause is exactly first_pause.
    pause = std::min(pause * 2, settings.max_pause);
  }
  return VmAttempt::Failed;
}

}  // namespace

Result<void> ValidateVmsExecutor::execute(InstallContext& ctx, std::stop_token stop) {
  log::info(k_validate_vms_target, "Validating SSH connectivity to provisioned VMs...");
  // Each precondition fails before any connection is tried: the list must exist and be non-empty,
  // and both the ssh settings and the SSH manager must be present.
  if (!ctx.state.vms) return Error("Missing provisioned VMs in context");
  const std::vector<ProvisionedVM>& vms = *ctx.state.vms;
  if (vms.empty()) return Error("No VMs were provisioned");
  if (!ctx.config.settings.ssh || !ctx.ssh) return Error("Missing SSH settings in context");

  log::info(k_validate_vms_target,
            "VMs are booting and initializing. This may take several minutes...");
  log::info(k_validate_vms_target, "Waiting for all {} VMs to become accessible via SSH",
            vms.size());
  std::vector<std::string> failures;
  for (const ProvisionedVM& vm : vms) {
    const VmAttempt outcome = validate_one_vm(*ctx.ssh, vm, m_settings, stop);
    // A stop request aborts at once, and the failures already collected are dropped.
    if (outcome == VmAttempt::Stopped) {
      return Error("SSH validation of provisioned VMs was interrupted");
    }
    if (outcome == VmAttempt::Passed) continue;
    const std::string text = fmt::format(
        "Failed to establish SSH connection to {} ({}) after {} attempts. VM may still be "
        "booting or SSH service is not available.",
        vm.name, vm.ip_address, m_settings.attempts);
    log::error(k_validate_vms_target, "Validation failed for {}: {}", vm.name, text);
    // Each failure is kept with the machine's name in front, so the summary after the loop can
    // list it.
    failures.push_back(fmt::format("{}: {}", vm.name, text));
  }

  if (failures.empty()) {
    log::info(k_validate_vms_target, "✓ All provisioned VMs are accessible and ready!");
    return ok();
  }
  log::error(k_validate_vms_target, "SSH validation failed for {} VM(s):", failures.size());
  for (const auto& failure : failures) log::error(k_validate_vms_target, "  - {}", failure);
  return Error::format("SSH validation failed for {} VM(s). Check the logs above for details.",
                       failures.size());
}

// Example: 3 masters and 2 workers give 15 * 5 = 75 seconds. Without a full_install
// infrastructure, the estimate is a single 15.
std::uint64_t ValidateVmsExecutor::estimated_duration(const InstallContext& ctx) const {
  const auto& infrastructure = ctx.config.infrastructure;
  const auto* full = infrastructure ? infrastructure->full_install() : nullptr;
  if (full == nullptr) return k_seconds_per_vm;
  return k_seconds_per_vm * (full->vm_config.master_count + full->vm_config.worker_count);
}

std::optional<std::vector<config::ConfigError>> ValidateVmsExecutor::validate(
    const InstallContext& ctx) const {
  if (!ctx.config.settings.ssh) log::error(k_validate_vms_target, "No SSH settings found 2");
  auto errors = config::vm_validation_config_errors(ctx.config);
  // An empty error list becomes nullopt, which means the configuration passed.
  if (errors.empty()) return std::nullopt;
  return errors;
}

std::string ValidateVmsExecutor::config_fingerprint(const InstallContext& ctx) const {
  FingerprintBuffer buffer;
  // The presence of the section is recorded either way, so a missing section still changes the
  // fingerprint, and the section is encoded only when it exists.
  if (buffer.presence(ctx.config.settings.ssh.has_value())) {
    encode_ssh_section(*ctx.config.settings.ssh, buffer);
  }
  return buffer.finish();
}

}  // namespace tessaly
