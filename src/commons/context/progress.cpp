/*
 * Builds a progress event from a step's texts and delivers it to an observer.
 */
#include "commons/context/progress.h"

#include "commons/context/progress_observer.h"

namespace tessaly {

void emit_progress(ProgressObserver& observer, std::string_view step_id, std::string_view step_name,
                   ProgressKind kind, std::optional<std::string> message,
                   std::optional<std::string> details) {
  // The sequence is left empty, and message and details are moved in.
  observer.on_event(ProgressEvent{std::nullopt, std::string(step_id), std::string(step_name),
                                  std::move(message), std::move(details), kind});
}

}  // namespace tessaly
