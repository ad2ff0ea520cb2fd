#pragma once
// build_telemetry_sink: the run's sink from the --telemetry-enabled flag and the collector
// origin fixed at build time (DATALAKE_ENDPOINT).

#include <chrono>
#include <memory>
#include <string_view>

#include "build_settings.h"
#include "commons/telemetry/sink.h"

namespace tessaly {

// Where records are posted, on the collector's origin.
inline constexpr std::string_view k_datalake_events_path = "/api/data-lake/v2/events";
// The whole exchange with the collector, from name resolution to the response's headers.
inline constexpr std::chrono::milliseconds k_telemetry_time_limit{3000};

// Not enabled: a NoopSink. Enabled: a DatalakeSink posting to `origin` (trimmed of white space)
// with its path, query and fragment replaced by k_datalake_events_path; when that cannot be
// formed, to the trimmed origin itself (debug line). Only the origin's own scheme is used (the
// built-in one is https, checked when the build is configured) and redirects are not followed.
// An origin that does not parse as an http(s) URL with a host gives a warn line and a NoopSink:
// the sink never fails the run.
std::unique_ptr<TelemetrySink> build_telemetry_sink(
    bool enabled, std::string_view origin = settings::k_datalake_endpoint);

}  // namespace tessaly
