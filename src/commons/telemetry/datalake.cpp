#include "commons/telemetry/datalake.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "support/log.h"
#include "support/uuid.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target_datalake = "installer_commons::telemetry::datalake";

// Compact JSON; invalid UTF-8 becomes U+FFFD instead of throwing.
template <typename Json>
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

nlohmann::json telemetry_data_object(const TelemetryEvent& event) {
  // Read back into the sorted object type: the order of the keys is the byte order from here on.
  nlohmann::json data = nlohmann::json::parse(compact(telemetry_event_json(event)));
  for (auto& value : data) {
    if (!value.is_string()) value = compact(value);
  }
  return data;
}

std::string telemetry_request_body(TelemetryEventKind kind, const TelemetryEvent& event) {
  const std::string data = compact(telemetry_data_object(event));
  const std::int64_t time_triggered = now_ms();
  const std::string id = Uuid::v4().to_string();
  const std::int64_t time_sent = now_ms();
  // The record's keys keep this order, so the envelope is written out rather than built as a
  // (sorting) JSON object.
  return fmt::format(R"({{"records":[{{"id":"{}","name":"{}","context_app_name":"installer",)"
                     R"("time_triggered":{},"time_sent":{},"data":{}}}]}})",
                     id, telemetry_event_name(kind), time_triggered, time_sent, data);
}

void DatalakeSink::send(TelemetryEventKind kind, TelemetryEvent event) noexcept {
  try {
    const Result<http::Response> response = m_client.send(
        http::Method::Post, m_events_url, telemetry_request_body(kind, event), "application/json");
    if (!response) {
      log::warn(k_target_datalake, "Failed to deliver telemetry event to {}: {}", m_events_url,
                response.error().root_cause());
    } else if (response->ok()) {
      log::info(k_target_datalake, "Telemetry event delivered to {} ({})", m_events_url,
                response->status_text());
    } else {
      log::warn(k_target_datalake, "Telemetry collector at {} returned non-success status {}",
                m_events_url, response->status_text());
    }
  } catch (const std::exception& failure) {
    try {
      log::warn(k_target_datalake, "Failed to deliver telemetry event to {}: {}", m_events_url,
                failure.what());
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to report it with
    }
  }
}

}  // namespace tessaly
