#pragma once
// Environment and home-directory rules.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly {

// A variable that is set and valid UTF-8 is present, even when empty; unset or not valid UTF-8
// is absent.
std::optional<std::string> env_var(const char* name);
// The raw bytes of a set variable, whatever they are.
std::optional<std::string> env_var_bytes(const char* name);

// Adds each variable of `variables` whose name the environment does not have yet (of repeated
// names the first wins), building the new environment in one pass: time linear in the sizes of
// the environment and the list, where one setenv per variable scans the whole environment each
// time. The added entries stay allocated for the life of the process. Must run before any other
// thread exists.
void add_unset_env_vars(std::span<const std::pair<std::string, std::string>> variables);

// HOME when set and not empty, else the current user's password-database entry when that is not
// empty, else none.
std::optional<std::filesystem::path> home_dir();

// Expands "~" and a leading "~/" with home_dir(); any other text (and "~user") is returned
// unchanged, as is everything when there is no home directory.
std::filesystem::path expand_tilde(const std::filesystem::path& path);

// expand_tilde for a path held as text (the configuration's, shown in messages): the home
// directory is taken only when it is valid UTF-8, else the text is returned unchanged.
std::string expand_tilde_text(const std::string& text);

}  // namespace tessaly
