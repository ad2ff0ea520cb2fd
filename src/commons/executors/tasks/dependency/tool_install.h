#pragma once
// Obtaining a tool through its source: a verified download of the executable or of an archive
// into the working directory, or an install command run without a shell.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/tasks/dependency/tool_install_settings.h"
#include "commons/executors/tool_dependency.h"
#include "support/result.h"

namespace tessaly {

// Downloads are checked against the tool's checksum file before anything is written; the tool
// lands in the working directory with mode 0755 or nothing changes there. A failed install
// command (start failure, non-zero exit, signal, deadline) is an error. A stop request ends a
// download or the install command at once, as an error ("… cancelled").
Result<void> install_dependency(const ToolDependency& tool, const ToolInstallSettings& settings,
                                const std::stop_token& stop);

// The words of a command line split at Unicode white space (runs collapse, ends trimmed).
std::vector<std::string> split_command(std::string_view command);

// Appends the working directory `dir` (bytes) to PATH unless an entry equals it byte for byte
// or is exactly ".". Logs "{label} '{}' is not in PATH" and "✓ {label} '{}' has been
// added to PATH" when it appends. PATH unset or empty becomes `dir` alone. A directory holding
// ":" cannot be appended: "{label} '{}' contains ':' and cannot be added to PATH".
Result<void> append_to_path(std::string_view dir, std::string_view label);

// Puts `dir` (bytes) first on PATH, removing its later entries, so that the programs in it are
// found before any of the same name elsewhere; nothing changes when it is first already. Logs
// "{label} '{}' is not in PATH" and "✓ {label} '{}' has been added to PATH" when PATH lacked
// it, "✓ {label} '{}' has been moved to the front of PATH" when it stood later. PATH unset or
// empty becomes `dir` alone. Error for a directory holding ":" as append_to_path's.
Result<void> put_first_on_path(std::string_view dir, std::string_view label);

// The directory pipx puts its apps into: $PIPX_BIN_DIR when set and not empty, else
// $HOME/.local/bin.
std::string pipx_bin_dir();

}  // namespace tessaly
