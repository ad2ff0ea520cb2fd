#pragma once
// Reading a tool's version from its output and comparing major.minor.patch versions.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commons/executors/tasks/dependency/tool_install_settings.h"
#include "commons/executors/tool_dependency.h"
#include "support/result.h"

namespace tessaly {

// The first capture of `v?(\p{Nd}+\.\p{Nd}+\.\p{Nd}+)` in `text` (leftmost match), if any.
std::optional<std::string> extract_version(std::string_view text);

// Runs the tool by name with its version_args (stdin /dev/null, both streams captured up to the
// cap, exit status ignored) and returns the version found in stdout, else in stderr. A stop
// request ends the tool at once.
// Errors: the OS text for a start failure; "'{name}' did not exit within {n} seconds";
// "'{name}' was cancelled"; "Could not parse version from output.\nStdout: {}\nStderr: {}".
Result<std::string> probe_tool_version(const ToolDependency& tool,
                                       const ToolInstallSettings& settings,
                                       const std::stop_token& stop);

// Succeeds when `installed` >= `required`, both exactly three parts of unsigned 32-bit numbers.
Result<void> version_satisfies(std::string_view installed, std::string_view required,
                               std::string_view tool_name);

}  // namespace tessaly
