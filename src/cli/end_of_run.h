#pragma once
// The end of a run: the installation kind for the run record, the closing lines, the exit status.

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
};

// The event kind of a run's outcome: complete, failed, canceled (not started).
TelemetryEventKind telemetry_event_kind(RunOutcome::Kind kind);

// Sets the installation kind, hands a snapshot of the record to `sink` and waits for it, then
// logs the closing lines and returns the exit status. The error's causes follow its line, one
// "caused by: …" line each.
int finish_run(const RunOutcome& outcome, TelemetryRecorder& telemetry, TelemetrySink& sink,
               const SavedState& state);

}  // namespace tessaly::cli
