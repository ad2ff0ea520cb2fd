#pragma once
// The program: start-up (.env, interrupts, runtime, command line, override cells, logging,
// update check), the installation run with the given services, and the end of run.

#include <optional>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "commons/installer/run_installation.h"

namespace tessaly::cli {

// Runs the program with `services`; returns only when the runtime cannot be built (status 1).
// With --telemetry-enabled the run record goes to the collector at `telemetry_origin` (the
// built-in one; test builds pass a loopback origin).
int run_main(int argc, char** argv, const RunServices& services,
             std::string_view telemetry_origin = settings::k_datalake_endpoint);

// Everything after the runtime is built; ends the process. `dotenv_warning`, the reason a `.env`
// was not loaded, is logged as soon as logging is set up.
[[noreturn]] void cli_main(int argc, char** argv, const RunServices& services,
                           const std::optional<std::string>& dotenv_warning,
                           std::string_view telemetry_origin = settings::k_datalake_endpoint);

}  // namespace tessaly::cli
