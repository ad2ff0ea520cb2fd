#pragma once
// One terraform command of the Terraform run, started through the subprocess helper and judged
// by its outcome.

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"
#include "platform/process/command.h"
#include "support/result.h"

namespace tessaly {

enum class TerraformCommand { Init, Plan, Apply, Output };

// "init", "plan", "apply", "output".
std::string_view terraform_command_word(TerraformCommand command);

// Where a command runs and where its output goes.
struct TerraformCall {
  const TerraformSettings& settings;
  const std::filesystem::path& run_dir;
  const std::filesystem::path& log_path;
};

// Logs the command's announcement and runs it in the run directory with the installer's
// environment and stdin /dev/null; stdout and stderr are appended to the log file, except
// output's stdout, which is captured (at most 16 MiB and one byte). apply runs under the time
// limit of the settings. The time limit or a stop request interrupts the process group once
// (SIGINT), then kills it after the grace period; each of these steps is logged as it happens.
// Error: "Failed to execute terraform {word}: {}" when it cannot be started or awaited.
Result<process::Outcome> run_terraform_command(TerraformCommand command, const TerraformCall& call,
                                               std::stop_token stop);

// The command's verdict. Success: logs the success line (init, plan, apply) and returns the
// captured stdout. Otherwise the run's error: after a time-out the time-out text, after a stop
// request "Terraform run cancelled. See log: {}", after a failure status the command's text,
// its error line "Terraform {word} failed (exit Some(n)|None). See log: {}" logged first.
Result<std::string> terraform_command_result(TerraformCommand command, process::Outcome outcome,
                                             const std::filesystem::path& log_path);

// "Terraform run cancelled. See log: {}".
Error terraform_cancelled_error(const std::filesystem::path& log_path);

}  // namespace tessaly
