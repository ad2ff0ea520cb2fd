/*
 * Runs an ordered list of executors against one InstallContext, skipping any whose id is not in
 * the configuration's install step set, and keeps the state store, progress stream and telemetry
 * recorder informed. run first checks every selected step's stored fingerprint, then saves, then
 * executes the steps one by one, storing each success's fingerprint and saving again. The private
 * helpers build the InstallerError for a fingerprint mismatch, a stop or a failure, its kind
 * chosen by the executor's display name. m_interrupted is written by run and stopped and read
 * through interrupted().
 */
#include "commons/installer/installer.h"

#include <chrono>

#include "commons/context/progress.h"
#include "support/log.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target_installer = "installer_commons::installer::installer";

// A negative duration is clamped to 0, since casting it to the unsigned result would wrap to a
// huge value.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// An executor whose id parses to no install step is never selected, so run passes over it
// entirely.
bool is_step_selected(const config::InstallStepSet& steps, const Executor& executor) {
  const auto step = config::parse_install_step(executor.id());
  return step && steps.contains(*step);
}

Installer::Installer(InstallContext context, std::vector<ExecutorPtr> executors,
                     std::shared_ptr<Store> store, std::shared_ptr<TelemetryRecorder> telemetry)
    : m_context(std::move(context)),
      m_executors(std::move(executors)),
      m_store(std::move(store)),
      m_telemetry(std::move(telemetry)) {}

Result<void> Installer::save_state() {
  auto saved = m_store->save(m_context);
  if (!saved) {
    log::error(k_target_installer,
               "Failed to save installer state to the store: {}. The installation state was not "
               "persisted successfully and may be incomplete or stale. Manual intervention is "
               "required before retrying: inspect or repair the state directory, or remove it to "
               "start fresh.",
               saved.error().message());
  }
  return saved;
}

// The executor never started here, so Failed is emitted whatever reports_own_progress says, no
// duration is recorded, and the store is not marked failed.
InstallerError Installer::fingerprint_mismatch(const Executor& executor) {
  const std::string name(executor.name());
  const std::string id = executor.id();
  Error error = Error::format(
      "Executor '{}' already completed in a previous run but the configuration has changed. "
      "Completed steps cannot be re-run automatically. Please use old values or remove the state "
      "directory for fresh installation.",
      name);
  emit_progress(*m_context.progress, id, name, ProgressKind::Failed, error.message(),
                error.chain());
  InstallerError wrapped = error_kind_for_executor(name, std::move(error));
  m_telemetry->record_step_failure(id, name, wrapped.category(), std::nullopt);
  return wrapped;
}

// A stop seen between executors: attributed to the executor next to the boundary, whose
// display name chooses the kind as for a failure; no step is recorded, as none ran.
InstallerError Installer::stopped(std::string_view executor_name, Error error) {
  // Set here so interrupted() is true even though no executor failed.
  m_interrupted = true;
  log::warn(k_target_installer, "{}", error.message());
  return error_kind_for_executor(executor_name, std::move(error));
}

InstallerError Installer::run_failure(const Executor& executor, Error error,
                                      std::uint64_t duration_ms, bool interrupted) {
  const std::string name(executor.name());
  const std::string id = executor.id();
  if (interrupted) {
    log::error(k_target_installer, "Executor '{}' interrupted: {}", name, error.shown_chain());
  } else {
    log::error(k_target_installer, "Executor '{}' failed: {}", name, error.shown_chain());
  }
  // An executor that reports its own progress has already emitted its events, so a second Failed
  // would duplicate them.
  if (!executor.reports_own_progress()) {
    emit_progress(*m_context.progress, id, name, ProgressKind::Failed, error.message(),
                  error.chain());
  }
  InstallerError wrapped = error_kind_for_executor(name, std::move(error));
  m_telemetry->record_step_failure(id, name, wrapped.category(), duration_ms);
  // An interrupted run keeps its state in progress, so that it resumes where it stopped.
  if (!interrupted) {
    // A failure to mark the store is only warned about; the executor's error is what the caller
    // receives.
    if (auto marked = m_store->mark_failed(m_context); !marked) {
      log::warn(k_target_installer, "Failed to record failure status in store: {}",
                marked.error().message());
    }
  }
  return wrapped;
}

tl::expected<void, InstallerError> Installer::run(std::stop_token stop) {
  // Reset so a reused Installer does not report a stop from an earlier run.
  m_interrupted = false;
  const auto& selection = m_context.config.install_steps;

  // A completed step whose configuration changed is refused before anything is saved, so the
  // configuration it completed with stays on disk and the installation can still be resumed.
  for (const auto& executor : m_executors) {
    if (!is_step_selected(selection, *executor)) continue;
    const auto stored = m_context.completed_steps_hashes.find(executor->id());
    if (stored != m_context.completed_steps_hashes.end() &&
        stored->second != executor->config_fingerprint(m_context)) {
      return tl::unexpected(fingerprint_mismatch(*executor));
    }
  }

  // Saved before the first stop check, so even a run stopped at once leaves its state saved as in
  // progress.
  if (auto saved = save_state(); !saved) {
    return tl::unexpected(InstallerError(InstallerErrorKind::StateStore, std::move(saved.error())));
  }

  // The last selected executor that passed the stop check, used to attribute a stop after the
  // loop; stays empty when nothing ran.
  std::string last_name;
  for (const auto& executor : m_executors) {
    if (!is_step_selected(selection, *executor)) continue;
    const std::string name(executor->name());
    if (stop.stop_requested()) {
      return tl::unexpected(
          stopped(name, Error::format("Interrupted before executor '{}' was started", name)));
    }
    last_name = name;
    const std::string id = executor->id();
    const bool own_progress = executor->reports_own_progress();
    // Taken before execute and stored only after success, so the stored value reflects the context
    // as the step began.
    const std::string fingerprint = executor->config_fingerprint(m_context);

    if (const auto stored = m_context.completed_steps_hashes.find(id);
        stored != m_context.completed_steps_hashes.end()) {
      // Checked again because the fingerprint is now computed from the context after the earlier
      // steps of this run.
      if (stored->second != fingerprint) {
        return tl::unexpected(fingerprint_mismatch(*executor));
      }
      log::info(k_target_installer, "Executor: {} already completed with matching config, skipping",
                name);
      // A skipped step reports each planned sub-step as Completed, with no Started, so progress
      // shows it as done.
      for (const auto& planned : executor->plan(m_context)) {
        emit_progress(*m_context.progress, planned.id, planned.description, ProgressKind::Completed,
                      std::nullopt, std::nullopt);
      }
      m_telemetry->push_step({id, name, StepOutcome::Skipped, std::nullopt, std::nullopt});
      continue;
    }

    // Completion is checked first, so a step completed earlier is skipped as completed even if it
    // is disabled now; a disabled step gets no fingerprint, so a resumed run asks again.
    if (!executor->enabled(m_context)) {
      log::info(k_target_installer, "Executor: {} omitted", name);
      m_telemetry->push_step({id, name, StepOutcome::Skipped, std::nullopt, std::nullopt});
      continue;
    }

    log::info(k_target_installer, "Executor: {} started", name);
    if (!own_progress) {
      emit_progress(*m_context.progress, id, name, ProgressKind::Started, std::nullopt,
                    std::nullopt);
    }
    const auto start = std::chrono::steady_clock::now();
    auto executed = executor->execute(m_context, stop);
    const std::uint64_t duration = elapsed_ms(start);
    if (!executed) {
      // Judged from the token at the moment of failure: an executor that fails on its own while a
      // stop is pending counts as interrupted, and its state stays in progress.
      m_interrupted = stop.stop_requested();
      return tl::unexpected(
          run_failure(*executor, std::move(executed.error()), duration, m_interrupted));
    }
    if (!own_progress) {
      emit_progress(*m_context.progress, id, name, ProgressKind::Completed, std::nullopt,
                    std::nullopt);
    }
    m_telemetry->push_step({id, name, StepOutcome::Completed, duration, std::nullopt});
    // The step counts as done on disk only once the following save succeeds; if that save fails, a
    // resumed run executes it again.
    m_context.completed_steps_hashes.insert_or_assign(id, fingerprint);
    if (auto saved = save_state(); !saved) {
      return tl::unexpected(
          InstallerError(InstallerErrorKind::StateStore, std::move(saved.error())));
    }
  }

  // Every step is done but the run is not marked completed; the fingerprints are kept, so a
  // resumed run skips all steps and then marks completion.
  if (stop.stop_requested()) {
    return tl::unexpected(
        stopped(last_name, Error("Interrupted after the last executor, before the installation was "
                                 "marked completed")));
  }
  // Cleared first so the context handed to mark_completed carries no step fingerprints.
  m_context.completed_steps_hashes.clear();
  if (auto marked = m_store->mark_completed(m_context); !marked) {
    log::error(k_target_installer,
               "Failed to record completed status in store, requires manual intervention: {}",
               marked.error().message());
    return tl::unexpected(
        InstallerError(InstallerErrorKind::StateStore, std::move(marked.error())));
  }
  return {};
}

}  // namespace tessaly
