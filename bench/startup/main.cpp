// Median wall time of `tessaly-installer-cli --version` and of a whole run of a configuration
// that selects no steps (state directory in a temporary folder, no update check).

#include <cstdio>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "common/timing.h"
#include "platform/process/run.h"
#include "support/files.h"

namespace {

// Runs the command `runs` times and returns the median wall time; any failure prints stderr (or
// the launch error) and exits with 1.
double time_runs(const tessaly::process::Command& command, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const tessaly::bench::Stopwatch watch;
    const auto outcome = tessaly::process::run(command);
    // Time is read before the outcome is checked, so error handling is not counted.
    const double ms = watch.ms();
    if (!outcome || outcome->exit_code != 0) {
      std::fprintf(stderr, "run failed: %s\n",
                   outcome ? outcome->stderr_text.c_str() : outcome.error().chain().c_str());
      std::exit(1);
    }
    samples.push_back(ms);
  }
  return tessaly::bench::median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument replaces the binary path; otherwise the build tree's CLI is used.
  const std::string binary =
      argc > 1 ? argv[1] : TESSALY_BINARY_DIR "/src/cli/tessaly-installer-cli";
  auto dir = tessaly::TempDir::create("bench");
  if (!dir) return 1;
  const auto config = dir->path() / "empty.yaml";
  // install_steps is empty, so the whole run selects no steps.
  std::ofstream(config) << "settings:\n  name: bench\n  env: test\ninstall_steps: []\n";

  tessaly::process::Command version{.program = binary, .args = {"--version"}};
  // HOME points at the temporary folder, INSTALLER_LOG is off, --ignore-update skips the version
  // check, and state goes into the temporary folder.
  tessaly::process::Command run{.program = binary,
                                .args = {"--ignore-update", "--config", config.native(),
                                         "--state-path", (dir->path() / "state").native()},
                                .env = {{"HOME", dir->path().native()}, {"INSTALLER_LOG", "off"}}};

  // Five untimed runs warm up caches; their median is thrown away.
  time_runs(version, 5);
  // Odd sample counts, 101 here and 51 below.
  fmt::print("version: {:.2f} ms\n", time_runs(version, 101));
  fmt::print("empty_run: {:.2f} ms\n", time_runs(run, 51));
  return 0;
}
