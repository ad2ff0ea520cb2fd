#pragma once
// The options menu of a group of settings: configure it, clear it (only offered when it is
// present) or leave it as it is.

#include <optional>
#include <string_view>
#include <utility>

#include "cli/wizard/sections.h"
#include "support/result.h"

namespace tessaly::cli::wizard {

enum class GroupAction { Configure, Clear, Cancel };

// "{label} options" with "Configure", "Clear" (only when `present`) and "Cancel", the cursor on
// "Configure".
Result<GroupAction> choose_group_action(WizardIo& io, std::string_view label, bool present);

// Asks for the action on `group` and applies it: Configure replaces it with what
// `configure(group)` returns (a Result<T>), Clear empties it, Cancel keeps it.
template <typename T, typename Configure>
Result<void> configure_group(WizardIo& io, std::string_view label, std::optional<T>& group,
                             Configure configure) {
  TRY_ASSIGN(const GroupAction action, choose_group_action(io, label, group.has_value()));
  if (action == GroupAction::Clear) {
    group.reset();
  } else if (action == GroupAction::Configure) {
    TRY_ASSIGN(T configured, configure(std::as_const(group)));
    group = std::move(configured);
  }
  return ok();
}

}  // namespace tessaly::cli::wizard
