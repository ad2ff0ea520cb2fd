#include "commons/telemetry/config.h"

#include <string>

#include "commons/telemetry/datalake.h"
#include "platform/http/url.h"
#include "support/log.h"
#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target_config = "installer_commons::telemetry::datalake";

// The response body is never used: a few bytes are taken and the rest is cut off, so a
// collector that streams a large body costs nothing.
constexpr std::size_t k_kept_body_bytes = 1024;

}  // namespace

std::unique_ptr<TelemetrySink> build_telemetry_sink(bool enabled, std::string_view origin) {
  if (!enabled) return std::make_unique<NoopSink>();
  const std::string_view trimmed = trim_unicode_whitespace(origin);
  const Result<http::UrlParts> parts = http::parse_url(trimmed);
  if (!parts) {
    log::warn(k_target_config, "Cannot parse DATALAKE_ENDPOINT: {}", parts.error().message());
    return std::make_unique<NoopSink>();
  }
  std::string events_url;
  if (Result<std::string> resolved = http::resolve_url(trimmed, k_datalake_events_path)) {
    events_url = std::move(*resolved);
  } else {
    log::debug(k_target_config, "Could not build datalake events URL ({}); using endpoint as-is",
               resolved.error().message());
    events_url = std::string(trimmed);
  }
  http::Options options;
  options.connect_timeout = k_telemetry_time_limit;
  options.total_timeout = k_telemetry_time_limit;
  options.max_body_bytes = k_kept_body_bytes;
  options.truncate_body = true;
  options.protocols = parts->scheme;
  options.follow_redirects = false;
  return std::make_unique<DatalakeSink>(std::move(events_url), http::Client(std::move(options)));
}

}  // namespace tessaly
