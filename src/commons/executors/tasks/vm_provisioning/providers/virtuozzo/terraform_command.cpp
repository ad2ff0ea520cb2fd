/*
 * Runs one terraform subcommand in the run directory and turns the process outcome into a result.
 * text_of maps each command to its arguments and log lines. run_terraform_command builds a
 * process::Command from these and the call's settings: it chooses where the output goes, sets the
 * time limit for apply, and sets SIGINT stopping with a logged step for each stage.
 * terraform_command_result reads the outcome: a time-out, a cancellation or a failure status
 * becomes an error, and success returns the captured stdout.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_command.h"

#include <csignal>
#include <cstddef>
#include <vector>

#include "commons/config/debug_form.h"
#include "platform/process/run.h"
#include "support/log.h"

namespace tessaly {
namespace {

using std::chrono::milliseconds;

// The output reader refuses more than 16 MiB; one byte more tells it the output was longer.
constexpr std::size_t k_output_capture_limit = (std::size_t{16} << 20) + 1;

// Per-command data: the word used in messages, terraform's arguments, the line logged before
// running and the line logged on success.
struct CommandText {
  std::string_view word;
  std::vector<std::string> args;
  std::string_view announcement;
  std::string_view success_line;  // empty for output
};

// The function-local statics are built once and returned by reference, so the string_views taken
// from them stay valid. Output is reached by breaking out of the switch, and that path also covers
// any value outside the four enumerators.
const CommandText& text_of(TerraformCommand command) {
  static const CommandText k_init{
      "init", {"init"}, "Running 'terraform init'...", "✓ Terraform initialized"};
  static const CommandText k_plan{
      "plan", {"plan", "-out=tfplan"}, "Running 'terraform plan'...", "✓ Terraform plan created"};
  static const CommandText k_apply{"apply",
                                   {"apply", "-auto-approve", "tfplan"},
                                   "Running 'terraform apply' (this may take up to 15 minutes)...",
                                   "✓ Terraform apply completed successfully"};
  static const CommandText k_output{
      "output", {"output", "-json"}, "Retrieving provisioned VM information...", ""};
  switch (command) {
    case TerraformCommand::Init:
      return k_init;
    case TerraformCommand::Plan:
      return k_plan;
    case TerraformCommand::Apply:
      return k_apply;
    case TerraformCommand::Output:
      break;
  }
  return k_output;
}

// "120s", or "1500ms" for a period that is not whole seconds.
std::string period_text(milliseconds period) {
  // Example: 120000 ms gives "120s", and 1500 ms gives "1500ms".
  return period.count() % 1000 == 0 ? fmt::format("{}s", period.count() / 1000)
                                    : fmt::format("{}ms", period.count());
}

}  // namespace

std::string_view terraform_command_word(TerraformCommand command) { return text_of(command).word; }

Error terraform_cancelled_error(const std::filesystem::path& log_path) {
  return Error::format("Terraform run cancelled. See log: {}", log_path.string());
}

Result<process::Outcome> run_terraform_command(TerraformCommand command, const TerraformCall& call,
                                               std::stop_token stop) {
  const CommandText& text = text_of(command);
  log::info(k_terraform_log_target, "{}", text.announcement);

  process::Command run{.program = call.settings.program, .args = text.args, .cwd = call.run_dir};
  run.output = process::Output::LogFile;
  run.log_file = call.log_path;
  // Only output's stdout is captured, for parsing, while its stderr still goes to the log. The
  // limit of 16 MiB plus one byte lets an over-long output be detected.
  if (command == TerraformCommand::Output) {
    run.output = process::Output::Capture;
    run.stderr_output = process::Output::LogFile;
    run.capture_limit = k_output_capture_limit;
  }
  // Only apply gets a time limit. Other commands run until they end or a stop is requested.
  if (command == TerraformCommand::Apply) {
    run.time_limit = call.settings.apply_time_limit;
  }
  // One interrupt only: a second one makes terraform quit without saving its state.
  run.time_limit_signal = SIGINT;
  run.cancel_signal = SIGINT;
  run.grace_period = call.settings.interrupt_grace_period;
  run.reap_limit = call.settings.reap_limit;
  run.log_target = std::string(k_terraform_log_target);
  const std::string grace = period_text(call.settings.interrupt_grace_period);
  // The callback captures call, text and grace by reference, and all of them outlive process::run
  // below. The callback only logs.
  run.on_stop_step = [&](process::StopStep step) {
    switch (step) {
      case process::StopStep::TimeLimit:
        // Only apply has a time limit, so this step can only happen during apply.
        log::error(k_terraform_log_target,
                   "Terraform apply timed out after 15 minutes! Partial log: {}",
                   call.log_path.string());
        log::warn(k_terraform_log_target,
                  "Interrupting terraform {}; waiting up to {} for it to save its state", text.word,
                  grace);
        break;
      case process::StopStep::Cancel:
        log::warn(k_terraform_log_target,
                  "Stop requested: interrupting terraform {}; waiting up to {} for it to save its "
                  "state",
                  text.word, grace);
        break;
      case process::StopStep::Kill:
        log::warn(k_terraform_log_target,
                  "terraform {} did not stop within {} of the interrupt; killing it", text.word,
                  grace);
        break;
    }
  };

  // Failing to start or await the process becomes an error. A run that ended badly still returns
  // its outcome, which terraform_command_result then judges.
  auto outcome = process::run(run, std::move(stop));
  if (!outcome) {
    return Error::format("Failed to execute terraform {}: {}", text.word,
                         outcome.error().root_cause());
  }
  return std::move(*outcome);
}

Result<std::string> terraform_command_result(TerraformCommand command, process::Outcome outcome,
                                             const std::filesystem::path& log_path) {
  const CommandText& text = text_of(command);
  // The time-out is checked before the cancellation, so a run that was both timed out and stopped
  // reports the time-out.
  if (outcome.timed_out) {
    return Error::format(
        "Terraform apply timed out after 15 minutes. This might indicate network issues or stuck "
        "operations. Please check OpenStack dashboard manually. Partial log: {}",
        log_path.string());
  }
  if (outcome.cancelled) {
    return terraform_cancelled_error(log_path);
  }
  if (!outcome.success()) {
    // Example: exit code 1 is logged as "exit Some(1)", and a missing code is logged as "None".
    const auto code =
        outcome.exit_code ? std::optional(std::to_string(*outcome.exit_code)) : std::nullopt;
    log::error(k_terraform_log_target, "Terraform {} failed (exit {}). See log: {}", text.word,
               config::debug_optional(code), log_path.string());
    if (command == TerraformCommand::Output) {
      return Error::format("Failed to retrieve terraform outputs. See log: {}", log_path.string());
    }
    return Error::format("Terraform {} failed. See log: {}", text.word, log_path.string());
  }
  // output has an empty success line, so nothing is logged for it here.
  if (!text.success_line.empty()) {
    log::info(k_terraform_log_target, "{}", text.success_line);
  }
  return std::move(outcome.stdout_text);
}

}  // namespace tessaly
