#pragma once
// The log target of every line the tool check writes.

#include <string_view>

#include "support/log.h"

namespace tessaly {

inline constexpr std::string_view k_dependency_log_target =
    "installer_commons::executors::tasks::dependency::dependency_check";

}  // namespace tessaly
