#pragma once
// Program look-up on PATH, as execvp does it, but in our own process before a child starts, so
// the path we log is the program that runs and a child's working directory cannot change it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaly::process {

// The first PATH entry that holds a regular file (after following links) we may execute, as an
// absolute path. Relative entries are taken against the working directory, an empty entry is the
// working directory. PATH unset: the system default path. A name containing "/" or an empty name
// is not looked up (none).
std::optional<std::filesystem::path> find_executable(std::string_view name);

// Same, over an explicit PATH value (bytes, ":"-separated).
std::optional<std::filesystem::path> find_executable_in(std::string_view name,
                                                        std::string_view path_value);

}  // namespace tessaly::process
