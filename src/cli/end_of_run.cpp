#include "cli/end_of_run.h"

#include "platform/process/command_line.h"
#include "support/log.h"

namespace tessaly::cli {
namespace {

constexpr std::string_view k_target = "tessaly_installer_cli";

}  // namespace

std::optional<std::string> install_mode(std::uint32_t deployed, std::uint32_t existing) {
  if (deployed == 0) return std::nullopt;
  if (existing == 0) return "new";
  if (existing == deployed) return "upgrade";
  return "add_modules";
}

int finish_run(const RunOutcome& outcome, TelemetryRecorder& telemetry,
               const std::string& state_dir) {
  telemetry.with_event([](TelemetryEvent& event) {
    if (auto mode = install_mode(event.charts_deployed, event.charts_existing)) {
      event.install_mode = std::move(mode);
    }
  });
  // Telemetry delivery is opt-in; this build has no collector sink, so nothing is sent.

  switch (outcome.kind) {
    case RunOutcome::Kind::Finished:
      log::info(k_target, "Installation finished.");
      return 0;
    case RunOutcome::Kind::Failed:
      log::error(k_target, "Installation failed: {}", outcome.error->to_string());
      log::error(k_target, "");
      log::error(k_target, "The installation state has been saved to '{}'.", state_dir);
      log::error(k_target, "Once you have resolved the issue above, resume the installation with:");
      log::error(k_target, "  tessaly-installer-cli --continue-installation --state-path {}",
                 process::quote_word(state_dir));
      return outcome.error->exit_code();
    case RunOutcome::Kind::NotStarted:
      log::error(k_target, "Installation could not start: {}", outcome.error->to_string());
      return outcome.error->exit_code();
  }
  return 1;
}

}  // namespace tessaly::cli
