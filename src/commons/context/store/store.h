#pragma once
// Store: keeps an installation's progress between runs. Operations block and return a Result;
// the store logs nothing (callers decide what a failure means), except the warn lines of an
// unparsable saved configuration and of a deployment id too long to keep.

#include <optional>
#include <string>

#include "commons/context/meta.h"
#include "support/result.h"

namespace tessaly {

class InstallContext;

class Store {
 public:
  virtual ~Store() = default;

  virtual std::string debug_string() const = 0;
  // Writes the configuration, then the run state with status in_progress.
  virtual Result<void> save(const InstallContext& context) = 0;
  // The saved run state with its configuration when that reads; none when there is no state.
  virtual Result<std::optional<Meta>> load() = 0;
  // Whether saved state exists; a failed check counts as absence, so this never fails.
  virtual Result<bool> has_state() = 0;
  // Removes the run state; the configuration and the deployment id stay.
  virtual Result<void> clear() = 0;
  // Rewrite the run state with the status, only when it exists.
  virtual Result<void> mark_completed(const InstallContext& context) = 0;
  virtual Result<void> mark_failed(const InstallContext& context) = 0;
  // The state directory's stable deployment id, created on first use.
  virtual Result<std::string> deployment_id() = 0;
};

}  // namespace tessaly
