#pragma once
// One installation, from the parsed command line to its outcome: state directory, resume check,
// configuration, installer, run record, validation, tools, the removal of what killed runs left
// in the temporary directory, the run loop and the final clean-up.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "commons/context/store/state_dir_lock.h"
#include "commons/executors/tasks/dependency/dependency_check.h"
#include "commons/executors/tasks/product/bundle/bundle.h"
#include "commons/installer/builder.h"
#include "commons/installer/installer_error.h"
#include "commons/installer/load_configuration.h"

namespace tessaly {

// Verifies (and obtains) the tools the selected steps need, recording each checked tool. The
// token is the run's: a stop request ends the check at once, as an error.
using ToolCheck =
    std::function<Result<void>(const std::vector<ToolDependency>& tools,
                               const DependencyRecorder& record, const std::stop_token& stop)>;

// The parts of a run that tests and later front ends replace.
struct RunServices {
  ConfigurationWizard wizard;
  PipelineFactories pipeline;
  ToolCheck check_tools;
};

// The real tool check (PATH lookup, version probes, verified downloads into the working
// directory).
ToolCheck default_tool_check();

// Prepares the state directory before anything in it is read or written: created (0700) when
// missing; an existing one must be a directory of the effective user or root that no one else
// may write to; then locked for this run (StateDirLock), before anything is written into it, so
// that a run refused by another one's hold leaves no trace; proven writable with a probe file
// (a lock file that cannot be made for lack of write access is reported as the probe's failure;
// an existing one that cannot be opened is named with the OS error); only then checked for
// symbolic links where state files belong; last, the run's pid goes into the lock file, so that
// a refused run leaves that file's text as it was. The errors of the creation, of a path that is
// no directory and of a directory that is not writable end with the hint to pick a writable
// location; the ownership and link errors carry their own hint.
Result<StateDirLock> prepare_state_directory(const StateDir& state_dir);

struct RunResult {
  RunOutcome outcome;
  // True when the run did not finish and a stop was requested: it ended at the first boundary
  // after the request (or its running step was stopped); a started run's state stays in progress.
  bool interrupted = false;
  // For a failed run: whether saved state exists that --continue-installation can resume.
  bool state_saved = false;
  // With `interrupted`: the stop came while the wizard was asking, so there is no configuration
  // and nothing was written; there is no run to report or to resume.
  bool wizard_interrupted = false;
  // The run's hold of its state directory, kept until the result is dropped or the process ends,
  // so no second run starts while this one reports its end. Not held when the directory could
  // not be prepared.
  StateDirLock state_dir_lock{};
};

// The run record's `bundles`: name and version of each listed id in list order (repetitions
// kept), looked up among every bundle of the catalogue at any depth (the first met in pre-order
// counts); ids the catalogue lacks are skipped.
std::vector<TelemetryBundle> telemetry_bundles(const config::BundleInput& products,
                                               const Bundle& catalogue);

// The state directory is prepared and locked first (prepare_state_directory). The stop token is
// looked at after the configuration is loaded, before the run loop starts and by the run loop
// itself (Installer::run).
RunResult run_installation(const ConfigurationRequest& request,
                           const std::shared_ptr<TelemetryRecorder>& telemetry,
                           const RunServices& services, const std::stop_token& stop = {});

}  // namespace tessaly
