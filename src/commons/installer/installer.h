#pragma once
// Installer: one run of the executor pipeline over a context, with fingerprint skipping, progress
// events, the run record and the state store kept informed.

#include <memory>
#include <stop_token>
#include <vector>

#include <tl/expected.hpp>

#include "commons/context/install_context.h"
#include "commons/context/store/store.h"
#include "commons/executors/executor.h"
#include "commons/installer/installer_error.h"
#include "commons/telemetry/recorder.h"

namespace tessaly {

// True when the executor's id names an install step that the set contains.
bool is_step_selected(const config::InstallStepSet& steps, const Executor& executor);

class Installer {
 public:
  Installer(InstallContext context, std::vector<ExecutorPtr> executors,
            std::shared_ptr<Store> store, std::shared_ptr<TelemetryRecorder> telemetry);

  // Runs the selected executors once, in order. A completed step whose stored fingerprint matches
  // is skipped; one whose configuration changed ends the run before anything is written. A stop
  // request reaches the running executor, and is looked at after the first save, between
  // executors and before the run is marked completed; a stopped run ends there with its state
  // saved as in progress (see interrupted()). A step that completes although a stop was
  // requested is still saved, so that a resumed run skips it.
  // A selection that runs nothing (no step selected, or every selected one disabled) is an
  // ordinary run: the state is saved, the disabled steps logged as omitted, and the run marked
  // completed.
  tl::expected<void, InstallerError> run(std::stop_token stop = {});

  // Saves the context to the store; logs a failure, which is returned unchanged.
  Result<void> save_state();

  // True when the last run ended because a stop was requested.
  bool interrupted() const { return m_interrupted; }

  InstallContext& context() { return m_context; }
  const InstallContext& context() const { return m_context; }
  const std::vector<ExecutorPtr>& executors() const { return m_executors; }
  const std::shared_ptr<Store>& store() const { return m_store; }
  const std::shared_ptr<TelemetryRecorder>& telemetry() const { return m_telemetry; }

 private:
  InstallerError fingerprint_mismatch(const Executor& executor);
  InstallerError stopped(std::string_view executor_name, Error error);
  InstallerError run_failure(const Executor& executor, Error error, std::uint64_t duration_ms,
                             bool interrupted);

  InstallContext m_context;
  std::vector<ExecutorPtr> m_executors;
  std::shared_ptr<Store> m_store;
  std::shared_ptr<TelemetryRecorder> m_telemetry;
  bool m_interrupted = false;
};

}  // namespace tessaly
