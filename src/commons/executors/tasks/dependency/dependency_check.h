#pragma once
// The check before the pipeline runs: every tool the selected steps declare is looked up on
// PATH (with the working directory appended), its version probed and compared with its minimum,
// and obtained through its source when any of that fails, then validated again.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/tasks/dependency/tool_install_settings.h"
#include "commons/executors/tool_dependency.h"
#include "support/result.h"

namespace tessaly {

// Appends the working directory to PATH unless an entry equals it byte for byte or is ".".
// An unreadable working directory gives the OS error.
Result<void> ensure_cwd_in_path();

// The program that runs for `name`: the first PATH entry holding an executable regular file.
// Error: "Binary '{}' not found in PATH. Please ensure it is installed and available."
Result<std::filesystem::path> find_binary(std::string_view name);

// Finds, probes and compares the tool, logging what it finds.
Result<void> validate_binary(const ToolDependency& tool, const ToolInstallSettings& settings,
                             const std::stop_token& stop);

// Validates the tool and, when that fails, installs it and validates it again. Once `stop` is
// requested nothing more is installed: the failure at hand is the result.
Result<void> ensure_dependency(const ToolDependency& tool, const ToolInstallSettings& settings,
                               const std::stop_token& stop);

// Called once per checked tool with its name and the version it reports now (none when the
// probe fails); the run record's dependency list.
using DependencyRecorder =
    std::function<void(const std::string& name, const std::optional<std::string>& version)>;

// Checks `tools` in order (the selected, enabled steps' dependencies, not de-duplicated). The
// first tool that cannot be made usable ends the check with its error. `stop` (the run's token)
// ends a running version probe, download or install command at once, and the check with it
// ("Dependency check cancelled" when it comes between tools).
Result<void> check_dependencies(const std::vector<ToolDependency>& tools,
                                const ToolInstallSettings& settings,
                                const DependencyRecorder& record, const std::stop_token& stop);

}  // namespace tessaly
