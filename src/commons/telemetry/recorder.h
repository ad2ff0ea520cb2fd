#pragma once
// TelemetryRecorder: the shared handle to the run's TelemetryEvent, guarded by one lock. Every
// operation takes the lock for its field updates only.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commons/telemetry/event.h"

namespace tessaly {

class TelemetryRecorder {
 public:
  TelemetryRecorder() = default;
  explicit TelemetryRecorder(TelemetryEvent event) : m_event(std::move(event)) {}
  TelemetryRecorder(const TelemetryRecorder&) = delete;
  TelemetryRecorder& operator=(const TelemetryRecorder&) = delete;

  // Appends a step outcome.
  void push_step(TelemetryStep step);

  // Sets `failed_step` and `error_category` (replacing earlier values), then appends the failed
  // step {id, name, failed, duration, category}: two separate lock holdings.
  void record_step_failure(std::string_view step_id, std::string_view step_name,
                           ErrorCategory category, std::optional<std::uint64_t> duration_ms);

  // A complete, independent copy of the record.
  TelemetryEvent snapshot() const;

  // Runs fn(event) under the lock, for the writers that set several fields at once.
  template <typename F>
  decltype(auto) with_event(F&& fn) {
    const std::lock_guard lock(m_mutex);
    return std::forward<F>(fn)(m_event);
  }

 private:
  mutable std::mutex m_mutex;
  TelemetryEvent m_event;
};

}  // namespace tessaly
