#pragma once
// The `.env` file: the nearest `.env` in the working directory or one of its parents that is not
// a directory is read at start-up, and each variable it sets that the environment does not
// already have is added. The file is loaded only when it may be trusted: a regular file of at
// most 1 MiB, owned by the invoking user or root, writable by no one else; otherwise it is
// skipped with a warning. A malformed line ends the load silently (the lines before it stay
// applied).
//
// Syntax: lines of `NAME=value`; blank lines and lines starting with `#` are skipped; an optional
// `export ` prefix; blanks around `=` allowed; NAME is [A-Za-z_][A-Za-z0-9_.]*; the value is
// 'literal', "escaped" (\\ \" \n \t \r \$), or unquoted up to " #" and trimmed. No expansion.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace tessaly::cli {

// Parses `.env` text into (name, value) pairs in file order, stopping at the first malformed line.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// The largest `.env` read: half of what a whole environment may hold when a program is started
// on a default Linux system, so the variables still fit when the installer starts its tools.
inline constexpr std::size_t k_max_dotenv_size = std::size_t{1} << 20;

// The nearest `.env` in `start` or its parents that is not a directory (a directory of that name,
// as Python virtual environments often are, is passed over).
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// The text of a `.env` file that may be trusted (see above); the error says why it may not, or
// why it cannot be read.
Result<std::string> read_dotenv(const std::filesystem::path& path);

// Finds, reads and applies the file from the working directory. Returns the warning to log once
// logging is set up when a `.env` was found but not loaded. Must run before any other thread
// exists.
std::optional<std::string> load_dotenv();

}  // namespace tessaly::cli
