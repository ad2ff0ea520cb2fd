#include "cli/end_of_run.h"

#include <utility>

#include <fmt/format.h>

#include "platform/process/command_line.h"
#include "support/log.h"
#include "support/shown_name.h"

namespace tessaly::cli {
namespace {

constexpr std::string_view k_target = "tessaly_installer_cli";

// The error's display text, then one line per cause (the logger indents them under it), each
// as a log line shows it.
ShownLines with_causes(const InstallerError& error) {
  const Error* generic = error.error();
  if (generic == nullptr) return {shown_text(error.to_string())};
  // The display text is "kind: message"; its message part as the error shows it.
  ShownLines text{error.to_string()};
  text.text.resize(text.text.size() - generic->message().size());
  text.text += generic->shown(0);
  for (std::size_t i = 1; i <= generic->causes().size(); ++i) {
    text.text += "\ncaused by: ";
    text.text += generic->shown(i);
  }
  return text;
}

}  // namespace

std::string resume_command(const ResumeOptions& options) {
  std::string command = "tessaly-installer-cli --continue-installation --state-path " +
                        process::quote_word(options.state_dir);
  const std::pair<std::string_view, const std::optional<std::string>*> given[] = {
      {"--bundle", &options.bundle},
      {"--harbor-host", &options.harbor_host},
      {"--harbor-username", &options.harbor_username}};
  for (const auto& [option, value] : given) {
    if (!*value) continue;
    // Joined to the option, so that a value starting with '-' is not read as an option.
    command += fmt::format(" {}={}", option, process::quote_word(**value));
  }
  return command;
}

std::optional<std::string> install_mode(std::uint32_t deployed, std::uint32_t existing) {
  if (deployed == 0) return std::nullopt;
  if (existing == 0) return "new";
  if (existing == deployed) return "upgrade";
  return "add_modules";
}

TelemetryEventKind telemetry_event_kind(RunOutcome::Kind kind) {
  switch (kind) {
    case RunOutcome::Kind::Finished:
      return TelemetryEventKind::Complete;
    case RunOutcome::Kind::Failed:
      return TelemetryEventKind::Failed;
    case RunOutcome::Kind::NotStarted:
      return TelemetryEventKind::Canceled;
  }
  return TelemetryEventKind::Failed;
}

int finish_run(const RunOutcome& outcome, TelemetryRecorder& telemetry, TelemetrySink& sink,
               const ResumeOptions& resume) {
  telemetry.with_event([](TelemetryEvent& event) {
    if (auto mode = install_mode(event.charts_deployed, event.charts_existing)) {
      event.install_mode = std::move(mode);
    }
  });
  // Before the closing lines, so that they stay the last lines of the run.
  sink.send(telemetry_event_kind(outcome.kind), telemetry.snapshot());

  switch (outcome.kind) {
    case RunOutcome::Kind::Finished:
      log::info(k_target, "Installation finished.");
      return 0;
    case RunOutcome::Kind::Failed:
      log::error(k_target, "Installation failed: {}", with_causes(*outcome.error));
      log::error(k_target, "");
      if (!resume.resumable) {
        log::error(k_target, "No installation state was saved to '{}'; there is nothing to resume.",
                   shown_name(resume.state_dir));
        log::error(k_target,
                   "Once you have resolved the issue above, start the installation again (without "
                   "--continue-installation).");
        return outcome.error->exit_code();
      }
      log::error(k_target, "The installation state has been saved to '{}'.",
                 shown_name(resume.state_dir));
      log::error(k_target, "Once you have resolved the issue above, resume the installation with:");
      // Whole, so that the command can be copied; a state directory is a real path, bounded.
      // Its words hold nothing the log escapes, so the line shows it as a shell reads it.
      log::error(k_target, "  {}", resume_command(resume));
      if (resume.harbor_password_given) {
        log::error(k_target,
                   "The registry password was given with --harbor-password and is not saved: give "
                   "it again with --harbor-password or INSTALLER_HARBOR_PASSWORD.");
      }
      return outcome.error->exit_code();
    case RunOutcome::Kind::NotStarted:
      log::error(k_target, "Installation could not start: {}", with_causes(*outcome.error));
      return outcome.error->exit_code();
  }
  return 1;
}

}  // namespace tessaly::cli
