#pragma once
// The end of a run: the installation kind for the run record, the closing lines, the exit status.

#include <optional>
#include <string>
#include <vector>

#include "commons/installer/installer_error.h"
#include "commons/telemetry/recorder.h"
#include "commons/telemetry/sink.h"

namespace tessaly::cli {

// "new", "upgrade", "add_modules" from the chart counters; none when no chart was handled.
std::optional<std::string> install_mode(std::uint32_t deployed, std::uint32_t existing);

// What the closing lines of a failed run need to say how to resume it: where the run left its
// state, and the options of its command line that are not saved with it.
struct ResumeOptions {
  // The expanded, absolute state directory.
  std::string state_dir{};
  // Whether there is saved state that --continue-installation can resume; when not, the lines
  // say so instead of giving the resume command.
  bool resumable = false;
  // The options of the run's command line that hold only for one process and that the resume
  // command must repeat: --bundle, --harbor-host, --harbor-username, as given.
  std::optional<std::string> bundle{};
  std::optional<std::string> harbor_host{};
  std::optional<std::string> harbor_username{};
  // Whether the registry password came from --harbor-password: the resume lines ask for it
  // again, without showing it.
  bool harbor_password_given = false;
};

// The command that resumes a failed run: --state-path with the state directory, then each option
// of `options` that was given as one word "--option=value", every path and value quoted by
// process::quote_word. A shell (bash or zsh; dash too while no value holds a control character
// or bytes that are not UTF-8) reads back the same bytes, a value that starts with '-' cannot be
// taken for an option, and a log line shows the command unchanged.
std::string resume_command(const ResumeOptions& options);

// The event kind of a run's outcome: complete, failed, canceled (not started).
TelemetryEventKind telemetry_event_kind(RunOutcome::Kind kind);

// Sets the installation kind, hands a snapshot of the record to `sink` and waits for it, then
// logs the closing lines and returns the exit status. The error's causes follow its line, one
// "caused by: …" line each.
int finish_run(const RunOutcome& outcome, TelemetryRecorder& telemetry, TelemetrySink& sink,
               const ResumeOptions& resume);

}  // namespace tessaly::cli
