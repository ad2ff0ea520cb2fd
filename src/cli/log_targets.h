#pragma once
// Every log target of the installer, for checking the directives of INSTALLER_LOG: a directive
// naming none of them (nor a prefix of one) is a typo that would silence the lines it meant.

#include <span>
#include <string_view>

namespace tessaly::cli {

std::span<const std::string_view> log_targets();

}  // namespace tessaly::cli
