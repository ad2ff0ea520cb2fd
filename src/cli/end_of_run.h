#pragma once
// The end of a run: the installation kind for the run record, the closing lines, the exit status.

#include <string>
#include <vector>

#include "commons/installer/installer_error.h"
#include "commons/telemetry/recorder.h"

namespace tessaly::cli {

// "new", "upgrade", "add_modules" from the chart counters; none when no chart was handled.
std::optional<std::string> install_mode(std::uint32_t deployed, std::uint32_t existing);

// Sets the installation kind, logs the closing lines and returns the exit status. `state_dir`
// is the expanded, absolute state directory (used for Failed).
int finish_run(const RunOutcome& outcome, TelemetryRecorder& telemetry,
               const std::string& state_dir);

}  // namespace tessaly::cli
