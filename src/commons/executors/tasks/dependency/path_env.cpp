/*
 * Edits the process's PATH for the dependency check. append_to_path adds a directory at the end
 * unless it is already there, and put_first_on_path moves or adds one at the front. Both split
 * PATH on ':' with path_entries, refuse a directory that itself contains ':', and write the new
 * value with setenv.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "commons/executors/tasks/dependency/dependency_log.h"
#include "commons/executors/tasks/dependency/tool_install.h"
#include "support/text.h"

namespace tessaly {

namespace {

// The entries of a PATH value, empty ones (the working directory) included; none when it is
// empty.
std::vector<std::string_view> path_entries(std::string_view path) {
  std::vector<std::string_view> entries;
  if (path.empty()) return entries;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(':', start);
    // "a::b" gives "a", "", "b" and "a:" gives "a", ""; substr with npos takes the rest of the
    // string.
    entries.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return entries;
    start = end + 1;
  }
}

std::string_view current_path() {
  const char* current = std::getenv("PATH");
  // An unset PATH is treated as empty.
  return current != nullptr ? current : "";
}

Result<void> set_path(const std::string& value) {
  // Process-wide, in one step: nothing else starts programs or reads the environment while the
  // check runs.
  if (::setenv("PATH", value.c_str(), 1) != 0) {
    const int err = errno;
    return Error::from_errno("Failed to set", "PATH", err);
  }
  return ok();
}

// `dir` as messages show it, when it can be an entry of PATH at all.
Result<std::string> shown_entry(std::string_view dir, std::string_view label) {
  std::string shown = utf8_lossy(dir);
  // A ':' would split the directory into two PATH entries.
  if (dir.find(':') != std::string_view::npos) {
    return Error::format("{} '{}' contains ':' and cannot be added to PATH", label, shown);
  }
  return shown;
}

}  // namespace

Result<void> append_to_path(std::string_view dir, std::string_view label) {
  const std::string_view path = current_path();
  for (const std::string_view entry : path_entries(path)) {
    // Returns without change when an entry equals `dir` byte for byte or any entry is ".".
    if (entry == dir || entry == ".") return ok();
  }
  TRY_ASSIGN(const std::string shown, shown_entry(dir, label));
  log::info(k_dependency_log_target, "{} '{}' is not in PATH", label, shown);
  // An empty PATH becomes just `dir`; a leading ':' would add an empty entry.
  TRY(set_path(path.empty() ? std::string(dir) : std::string(path) + ":" + std::string(dir)));
  log::info(k_dependency_log_target, "✓ {} '{}' has been added to PATH", label, shown);
  return ok();
}

Result<void> put_first_on_path(std::string_view dir, std::string_view label) {
  const std::vector<std::string_view> entries = path_entries(current_path());
  // Already first: PATH is not rewritten and nothing is logged.
  if (!entries.empty() && entries.front() == dir) return ok();
  TRY_ASSIGN(const std::string shown, shown_entry(dir, label));
  const bool present = std::find(entries.begin(), entries.end(), dir) != entries.end();
  if (!present) log::info(k_dependency_log_target, "{} '{}' is not in PATH", label, shown);
  std::string updated(dir);
  for (const std::string_view entry : entries) {
    // Every other occurrence of `dir` is dropped and the rest keep their order: "/usr/bin:/p:/bin"
    // with "/p" becomes "/p:/usr/bin:/bin".
    if (entry == dir) continue;
    updated += ':';
    updated += entry;
  }
  TRY(set_path(updated));
  if (present) {
    log::info(k_dependency_log_target, "✓ {} '{}' has been moved to the front of PATH", label,
              shown);
  } else {
    log::info(k_dependency_log_target, "✓ {} '{}' has been added to PATH", label, shown);
  }
  return ok();
}

}  // namespace tessaly
