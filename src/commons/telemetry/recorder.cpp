/*
 * Implements the recorder's writers and reader, each holding m_mutex only while it touches the
 * shared event; snapshot copies the whole event under the lock.
 */
#include "commons/telemetry/recorder.h"

namespace tessaly {

void TelemetryRecorder::push_step(TelemetryStep step) {
  const std::lock_guard lock(m_mutex);
  m_event.steps.push_back(std::move(step));
}

void TelemetryRecorder::record_step_failure(std::string_view step_id, std::string_view step_name,
                                            ErrorCategory category,
                                            std::optional<std::uint64_t> duration_ms) {
  // Converted before locking so the lock is held only for the assignments.
  const std::string category_text(error_category_text(category));
  {
    const std::lock_guard lock(m_mutex);
    m_event.failed_step = std::string(step_name);
    m_event.error_category = category_text;
  }
  // Called after the block ends because push_step takes the same non-recursive mutex; another
  // thread can act between the two holdings.
  push_step(TelemetryStep{std::string(step_id), std::string(step_name), StepOutcome::Failed,
                          duration_ms, category_text});
}

TelemetryEvent TelemetryRecorder::snapshot() const {
  const std::lock_guard lock(m_mutex);
  return m_event;
}

}  // namespace tessaly
