#pragma once
// Progress events: what the run and the bundle step tell the context's progress observer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class ProgressObserver;

enum class ProgressKind : std::uint8_t { Started = 1, Completed = 2, Failed = 3 };

struct ProgressEvent {
  std::optional<std::uint64_t> sequence;  // reserved; no sender sets it
  std::string step_id;
  std::string step_name;
  std::optional<std::string> message;  // Failed: the error's own message
  std::optional<std::string> details;  // Failed: the full chain
  ProgressKind kind = ProgressKind::Started;

  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Copies the texts into an event and hands it to the observer synchronously.
void emit_progress(ProgressObserver& observer, std::string_view step_id, std::string_view step_name,
                   ProgressKind kind, std::optional<std::string> message,
                   std::optional<std::string> details);

}  // namespace tessaly
