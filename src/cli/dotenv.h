#pragma once
// The `.env` file: the first regular file named `.env` in the working directory or one of its
// parents is read at start-up, and each variable it sets that the environment does not already
// have is added. Every failure is silent: no file, an unreadable file, a malformed line (the
// lines before it stay applied).
//
// Syntax: lines of `NAME=value`; blank lines and lines starting with `#` are skipped; an optional
// `export ` prefix; blanks around `=` allowed; NAME is [A-Za-z_][A-Za-z0-9_.]*; the value is
// 'literal', "escaped" (\\ \" \n \t \r \$), or unquoted up to " #" and trimmed. No expansion.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::cli {

// Parses `.env` text into (name, value) pairs in file order, stopping at the first malformed line.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// The first regular file `.env` in `start` or its parents.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds, reads and applies the file from the working directory. `set_if_unset` defaults to
// setenv(name, value, 0). Must run before any other thread exists.
void load_dotenv(
    const std::function<void(const std::string&, const std::string&)>& set_if_unset = {});

}  // namespace tessaly::cli
