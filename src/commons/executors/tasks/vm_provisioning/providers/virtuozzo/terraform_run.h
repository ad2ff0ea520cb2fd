#pragma once
// The Terraform run: VirtuozzoProvider::provision. It writes the project into a fresh run
// directory under the state directory, runs terraform init, plan, apply and output there with
// their output appended to a log file in the state directory, and reads the machines back.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "commons/executors/tasks/vm_provisioning/vm_provider.h"
#include "support/result.h"

namespace tessaly {

inline constexpr std::string_view k_terraform_log_target =
    "installer_commons::executors::tasks::vm_provisioning::providers::virtuozzo::provisioner";

struct TerraformSettings {
  // A name looked up on PATH, or a path.
  std::string program = "terraform";
  // apply's limit, counted from its start.
  std::chrono::milliseconds apply_time_limit = std::chrono::minutes(15);
  // Between the interrupt of a stopped terraform and its kill.
  std::chrono::milliseconds interrupt_grace_period = std::chrono::minutes(2);
  // How long a killed terraform may take to end before it is left behind with its run directory.
  std::chrono::milliseconds reap_limit = std::chrono::seconds(10);
};

// Provisions the machines of `record` with terraform. First takes over what killed runs left
// (take_over_leftover_runs), then runs. Blocks until the run has ended and its run directory is
// cleaned up. What stays in `record.work_dir`: the run's log
// "terraform-<run directory name>.log" and Terraform's state "terraform.tfstate" (0600), which
// the next run starts from. A stop request interrupts the running terraform (SIGINT, then
// SIGKILL after the grace period) and ends the run with "Terraform run cancelled. See log: {}".
// Errors are single messages meant for the operator.
Result<ProvisionResult> run_terraform(const VmProviderRecord& record,
                                      const TerraformSettings& settings, std::stop_token stop);

}  // namespace tessaly
