/*
 * Maps each TelemetryEventKind to its record name by indexing a table with the kind's underlying
 * value.
 */
#include "commons/telemetry/sink.h"

namespace tessaly {

std::string_view telemetry_event_name(TelemetryEventKind kind) {
  static constexpr std::string_view k_names[] = {"installer.installation_complete",
                                                 "installer.installation_failed",
                                                 "installer.installation_canceled"};
  return k_names[static_cast<std::size_t>(kind)];
}

}  // namespace tessaly
