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

// Where a failed run left its state, for the closing lines.
struct SavedState {
  // The expanded, absolute state directory.
  std::string state_dir;
  // Whether there is saved state that --continue-installation can resume; when not, the lines
  // say so instead of giving the resume command.
  bool resumable = false;
  // The options of the run's command line that hold only for one process and that the resume
  // command must repeat: --bundle, --harbor-host, --harbor-username, as given.
  std::optional<std::string> bundle;
  std::optional<std::string> harbor_host;
  std::optional<std::string> harbor_username;
  // Whether the registry password came from --harbor-password: the resume lines ask for it
  // again, without showing it.
  bool harbor_password_given = false;
};

// The command that resumes a failed run: the state directory, then each option of `state` that
// was given, every value quoted as one shell word.
std::string resume_command(const SavedState& state);

// The event kind of a run's outcome: complete, failed, canceled (not started).
TelemetryEventKind telemetry_event_kind(RunOutcome::Kind kind);

// Sets the installation kind, hands a snapshot of the record to `sink` and waits for it, then
// logs the closing lines and returns the exit status. The error's causes follow its line, one
// "caused by: …" line each.
int finish_run(const RunOutcome& outcome, TelemetryRecorder& telemetry, TelemetrySink& sink,
               const SavedState& state);

}  // namespace tessaly::cli
