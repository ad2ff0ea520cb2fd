#pragma once
// DatalakeSink: posts the run record as one JSON record to the collector's events URL, once,
// within the client's time limit, and logs how that went.

#include <string>

#include <nlohmann/json.hpp>

#include "commons/telemetry/sink.h"
#include "platform/http/client.h"

namespace tessaly {

// The record's "data": the keys of telemetry_event_json, sorted byte-wise, each value that is
// not a JSON string replaced by a string holding its compact JSON text (nested keys sorted).
// Text that is not valid UTF-8 comes out with U+FFFD in its place; nothing throws for it.
nlohmann::json telemetry_data_object(const TelemetryEvent& event);

// The request body, compact:
// {"records":[{"id":…,"name":…,"context_app_name":"installer","time_triggered":…,
// "time_sent":…,"data":{…}}]} with a new version-4 UUID and two readings of the system clock in
// milliseconds since the epoch (before and after the UUID is made).
std::string telemetry_request_body(TelemetryEventKind kind, const TelemetryEvent& event);

class DatalakeSink final : public TelemetrySink {
 public:
  DatalakeSink(std::string events_url, http::Client client)
      : m_events_url(std::move(events_url)), m_client(std::move(client)) {}

  const std::string& events_url() const { return m_events_url; }

  // One POST of telemetry_request_body as "application/json"; then one line: info "Telemetry
  // event delivered to {url} ({status})" for a 2xx, warn "Telemetry collector at {url} returned
  // non-success status {status}" for any other status, warn "Failed to deliver telemetry event
  // to {url}: {cause}" when no response came (or anything else failed). No retry; the response
  // body is not kept.
  void send(TelemetryEventKind kind, TelemetryEvent event) noexcept override;

 private:
  std::string m_events_url;
  http::Client m_client;
};

}  // namespace tessaly
