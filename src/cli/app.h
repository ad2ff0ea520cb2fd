#pragma once
// The program: start-up (.env, interrupts, runtime, command line, override cells, logging,
// update check), the installation run with the given services, and the end of run.

#include "commons/installer/run_installation.h"

namespace tessaly::cli {

// Runs the program with `services`; returns only when the runtime cannot be built (status 1).
int run_main(int argc, char** argv, const RunServices& services);

// Everything after the runtime is built; ends the process.
[[noreturn]] void cli_main(int argc, char** argv, const RunServices& services);

}  // namespace tessaly::cli
