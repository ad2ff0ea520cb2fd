#pragma once
// TelemetrySink: where the run record goes at the end of a run. NoopSink drops it; the collector
// sink (datalake.h) posts it. build_telemetry_sink (config.h) picks one.

#include <cstdint>
#include <string_view>

#include "commons/telemetry/event.h"

namespace tessaly {

// The kind of event sent, from the run's outcome.
enum class TelemetryEventKind : std::uint8_t {
  Complete,  // the run finished
  Failed,    // the run failed
  Canceled,  // the run did not start
};

// "installer.installation_complete", "installer.installation_failed",
// "installer.installation_canceled".
std::string_view telemetry_event_name(TelemetryEventKind kind);

class TelemetrySink {
 public:
  virtual ~TelemetrySink() = default;
  // Hands over the record and returns once the sink is done with it. Never fails: whatever goes
  // wrong is at most logged, and the run's outcome is not touched.
  virtual void send(TelemetryEventKind kind, TelemetryEvent event) noexcept = 0;
};

class NoopSink final : public TelemetrySink {
 public:
  void send(TelemetryEventKind /*kind*/, TelemetryEvent /*event*/) noexcept override {}
};

}  // namespace tessaly
