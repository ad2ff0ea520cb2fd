/*
 * Loads a .env file at start-up. load_dotenv gets the working directory and find_dotenv walks up
 * from it to the nearest non-directory ".env". read_dotenv opens it with the size cap and checks
 * its ownership on the open descriptor before reading. parse_dotenv turns the text into pairs,
 * handing each value to parse_value. The pairs go to add_unset_env_vars, and a read failure comes
 * back as a warning string instead of stopping the program.
 */
#include "cli/dotenv.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "support/env.h"
#include "support/files.h"
#include "support/text.h"

namespace tessaly::cli {
namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Digits and '.' may follow the first character but not start a name.
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// Parses the value part of one line; nullopt when malformed.
std::optional<std::string> parse_value(std::string_view raw) {
  // An empty value gives an empty string, not a failure.
  std::string_view text = trim_blanks(raw);
  if (text.empty()) return std::string();
  // Single quotes are literal up to the next quote: "'a#b' # note" gives "a#b", while any
  // non-comment text after the closing quote is malformed.
  if (text.front() == '\'') {
    const auto close = text.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = trim_blanks(text.substr(close + 1));
    if (!after.empty() && after.front() != '#') return std::nullopt;
    return std::string(text.substr(1, close - 1));
  }
  if (text.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const std::string_view after = trim_blanks(text.substr(i + 1));
        if (!after.empty() && after.front() != '#') return std::nullopt;
        return out;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++i == text.size()) return std::nullopt;
      switch (text[i]) {
        case '\\':
          out.push_back('\\');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case '$':
          out.push_back('$');
          break;
        default:
          // An escape outside the listed set makes the line malformed.
          return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote on this line
  }
  // A comment must follow a blank, so "a#b" stays whole. A value that starts with '#' after
  // trimming is kept as well: "KEY= #x" gives "#x".
  if (const auto comment = text.find(" #"); comment != std::string_view::npos) {
    text = text.substr(0, comment);
  }
  return std::string(trim_blanks(text));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    // The prefix is recognized only with a following space.
    if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
    std::size_t n = 0;
    // Every break here stops the whole load at this line; the earlier pairs are still returned.
    if (line.empty() || !is_name_start(line[0])) break;
    while (n < line.size() && is_name_char(line[n])) ++n;
    const std::string name(line.substr(0, n));
    const std::string_view rest = trim_blanks(line.substr(n));
    if (rest.empty() || rest.front() != '=') break;
    auto value = parse_value(rest.substr(1));
    if (!value) break;
    out.emplace_back(name, std::move(*value));
    if (end == text.size()) break;
  }
  return out;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::filesystem::path dir = start;
  while (true) {
    const std::filesystem::path candidate = dir / ".env";
    struct stat st {};
    // stat follows links, and any non-directory is accepted here; read_dotenv is what rejects
    // anything that is not a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
    // Ends after the root has been checked.
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

Result<std::string> read_dotenv(const std::filesystem::path& path) {
  auto file = open_regular_file(path, k_max_dotenv_size);
  if (!file) return Error(file.error().root_cause());
  // Checked on the open descriptor, so the file cannot be swapped after the check.
  TRY(check_private_ownership(file->info));
  auto text = read_to_end(*file, path, k_max_dotenv_size);
  if (!text) return Error(text.error().root_cause());
  return text;
}

std::optional<std::string> load_dotenv() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  const auto file = find_dotenv(cwd);
  if (!file) return std::nullopt;
  auto text = read_dotenv(*file);
  if (!text) {
    return fmt::format("The environment file '{}' is not loaded: {}", utf8_lossy(file->native()),
                       text.error().message());
  }
  add_unset_env_vars(parse_dotenv(*text));
  return std::nullopt;
}

}  // namespace tessaly::cli
