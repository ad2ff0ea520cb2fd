/*
 * Reads environment variables, resolves the home directory and expands a leading tilde with it.
 * The home directory comes from HOME first and the password database second. add_unset_env_vars
 * replaces the process environment by pointing environ at a new table. That table reuses the
 * inherited entry pointers and appends new "name=value" strings, and both the strings and the
 * table live in function statics so the pointers stay valid. Each later call builds its table from
 * the environment that the previous call installed.
 */
#include "support/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <unordered_set>
#include <vector>

#include "support/text.h"

extern char** environ;

namespace tessaly {
namespace {

// The buffer size comes from sysconf, or 1024 when it gives none. On ERANGE it doubles, but only
// while it is under 1 MiB. EINTR retries. Any other failure, a missing entry, or an empty or null
// pw_dir gives nullopt.
std::optional<std::filesystem::path> password_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  struct passwd entry {};
  struct passwd* result = nullptr;
  for (;;) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    break;
  }
  if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

void add_unset_env_vars(std::span<const std::pair<std::string, std::string>> variables) {
  // The environment points into these for the life of the process; a deque never moves them.
  static std::deque<std::string> s_entries;
  static std::vector<char*> s_table;
  std::size_t inherited = 0;
  while (environ != nullptr && environ[inherited] != nullptr) ++inherited;
  std::unordered_set<std::string_view> names(inherited + variables.size());
  std::vector<char*> table;
  table.reserve(inherited + variables.size() + 1);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // The name is the text before the first '='. An entry without '=' counts as a name in full.
    names.insert(text.substr(0, text.find('=')));
    table.push_back(*entry);
  }
  for (const auto& [name, value] : variables) {
    // The insert fails for a name already in the environment or earlier in the list. So an
    // inherited variable is never overridden, and of repeated names the first wins.
    if (!names.insert(name).second) continue;
    std::string& entry = s_entries.emplace_back();
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    table.push_back(entry.data());
  }
  // When nothing was added, environ and the previous table stay as they were.
  if (table.size() == inherited) return;
  table.push_back(nullptr);
  s_table = std::move(table);
  environ = s_table.data();
}

std::optional<std::string> env_var_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The value is copied out, so later changes to the environment do not reach the returned string.
  return std::string(value);
}

std::optional<std::string> env_var(const char* name) {
  auto value = env_var_bytes(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME is treated like an unset one and falls through to the password database.
  if (auto home = env_var_bytes("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home);
  }
  return password_database_home();
}

std::filesystem::path expand_tilde(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text != "~" && !text.starts_with("~/")) return path;
  auto home = home_dir();
  if (!home) return path;
  if (text == "~") return *home;
  // "~//x" means the same as "~/x"; joining an absolute rest would drop the home directory.
  const std::size_t rest = text.find_first_not_of('/', 1);
  // For "~/" nothing follows the slashes, and home / "" gives the home directory with a trailing
  // separator.
  if (rest == std::string::npos) return *home / "";
  return *home / text.substr(rest);
}

std::string expand_tilde_text(const std::string& text) {
  if (text != "~" && !text.starts_with("~/")) return text;
  const auto home = home_dir();
  if (!home || !is_valid_utf8(home->native())) return text;
  // The home directory was checked as valid UTF-8 above, so the expanded native text is UTF-8 as
  // well.
  return expand_tilde(text).native();
}

}  // namespace tessaly
