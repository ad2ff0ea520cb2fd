#pragma once
// Environment and home-directory rules.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// A variable that is set and valid UTF-8 is present, even when empty; unset or not valid UTF-8
// is absent.
std::optional<std::string> env_var(const char* name);
// The raw bytes of a set variable, whatever they are.
std::optional<std::string> env_var_bytes(const char* name);

// HOME when set and not empty, else the current user's password-database entry when that is not
// empty, else none.
std::optional<std::filesystem::path> home_dir();

// Expands "~" and a leading "~/" with home_dir(); any other text (and "~user") is returned
// unchanged, as is everything when there is no home directory.
std::filesystem::path expand_tilde(const std::filesystem::path& path);

}  // namespace tessaly
