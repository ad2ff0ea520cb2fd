#pragma once
// The state directory: its default and the one normalisation every user of a state path applies.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// INSTALLER_STATE_DIR when set and valid UTF-8 (unchanged, so "" gives the empty path), else
// ".zuvo-installer" in the home directory, else ".zuvo-installer" relative; then
// expand_and_absolutize, as text.
std::string default_state_dir();

// Tilde expansion ("~" or a leading "~/" only, when the home directory is valid UTF-8), then
// made absolute against the working directory without touching the file system: repeated "/"
// collapse, "." components drop, ".." stays, a trailing "/" stays, links are not resolved.
// An empty path, or no working directory, gives the expanded text unchanged.
std::filesystem::path expand_and_absolutize(const std::filesystem::path& path);

// The pure core of expand_and_absolutize: `home` and `cwd` as the caller found them.
std::string expand_and_absolutize_with(std::string_view text,
                                       const std::optional<std::string>& home,
                                       const std::optional<std::string>& cwd);

}  // namespace tessaly
