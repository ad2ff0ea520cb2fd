/*
 * Builds the options menu of a settings group. It picks which list of actions to offer and shows
 * it with select_from_list, which returns the chosen action itself rather than its index.
 */
#include "cli/wizard/group_action.h"

#include <array>
#include <span>
#include <string>

#include <fmt/format.h>

#include "cli/wizard/prompts.h"

namespace tessaly::cli::wizard {
namespace {

std::string_view group_action_label(GroupAction action) {
  switch (action) {
    case GroupAction::Configure:
      return "Configure";
    case GroupAction::Clear:
      return "Clear";
    case GroupAction::Cancel:
      return "Cancel";
  }
  // Reached only by a value outside the three enumerators; it gives the function a return on every
  // path.
  return "";
}

}  // namespace

Result<GroupAction> choose_group_action(WizardIo& io, std::string_view label, bool present) {
  static constexpr std::array<GroupAction, 3> k_with_clear = {
      GroupAction::Configure, GroupAction::Clear, GroupAction::Cancel};
  static constexpr std::array<GroupAction, 2> k_without_clear = {GroupAction::Configure,
                                                                 GroupAction::Cancel};
  // Clear is left out when the group is absent, since there is nothing to clear. Cursor index 0 is
  // Configure in both lists.
  const std::span<const GroupAction> actions = present
                                                   ? std::span<const GroupAction>(k_with_clear)
                                                   : std::span<const GroupAction>(k_without_clear);
  return select_from_list(io.terminal, fmt::format("{} options", label), actions, 0,
                          group_action_label);
}

}  // namespace tessaly::cli::wizard
