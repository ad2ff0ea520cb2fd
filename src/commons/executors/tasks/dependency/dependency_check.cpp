/*
 * Makes sure each declared tool is runnable at an acceptable version, installing it when not.
 * check_dependencies walks the tools in order; ensure_dependency appends the working directory to
 * PATH, then validate_binary locates the tool with find_binary, probes its version and compares it
 * with the minimum. On a failure, unless a stop was requested, install_dependency runs and the
 * tool is validated once more, with still_unusable_hint explaining in the final error why the
 * installed copy is not the one found. After each tool passes, a fresh probe's version goes to the
 * recorder.
 */
#include "commons/executors/tasks/dependency/dependency_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commons/executors/tasks/dependency/dependency_log.h"
#include "commons/executors/tasks/dependency/tool_install.h"
#include "commons/executors/tasks/dependency/version_probe.h"
#include "platform/process/path_lookup.h"
#include "support/text.h"

namespace tessaly {
namespace {

Result<std::string> current_directory() {
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles (4096, 8192,
  // ...) until the path fits; any other errno is returned as the OS error.
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return Error(os_error_text(errno)).set_os_error(errno);
    }
    buffer.resize(buffer.size() * 2);
  }
  // Trims the unused NUL padding after the path.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::string shown(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Device and inode equality treats different spellings or links to one file as the same; a path
// that cannot be stat'ed compares unequal.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// What the operator should know when the tool is still unusable after its installation.
std::string still_unusable_hint(const ToolDependency& tool) {
  auto found = process::find_executable(tool.name);
  if (!found) {
    // With no executable found the error already says so; no hint is added.
    return "";
  }
  if (std::holds_alternative<InstallCommand>(tool.source)) {
    // pipx's directory comes first on PATH once it has run: a copy found there is one that an
    // earlier pipx installed and this one kept; one found elsewhere means pipx put none there.
    const std::filesystem::path pipx_dir = pipx_bin_dir();
    // The pipx branch compares the found program with pipx's own copy to tell a shadowing program
    // apart from a stale pipx installation.
    if (!same_file(*found, pipx_dir / tool.name)) {
      return fmt::format(" (PATH finds {} first; pipx's directory {} holds no {})", shown(*found),
                         shown(pipx_dir), tool.name);
    }
    return fmt::format(" (pipx does not upgrade an existing installation; run 'pipx upgrade {}')",
                       tool.name);
  }
  std::filesystem::path local = std::filesystem::path(".") / tool.name;
  // The working directory was appended at the end of PATH, so any other copy on PATH is found
  // before the local one.
  if (!same_file(*found, local)) {
    return fmt::format(" (PATH finds {} before the copy in the current directory)", shown(*found));
  }
  return "";
}

}  // namespace

Result<void> ensure_cwd_in_path() {
  TRY_ASSIGN(std::string cwd, current_directory());
  return append_to_path(cwd, "Current directory");
}

Result<std::filesystem::path> find_binary(std::string_view name) {
  std::optional<std::filesystem::path> found = process::find_executable(name);
  if (!found) {
    return Error::format(
        "Binary '{}' not found in PATH. Please ensure it is installed and available.", name);
  }
  log::debug(k_dependency_log_target, "Binary '{}' found at: {}", name, shown(*found));
  return *found;
}

Result<void> validate_binary(const ToolDependency& tool, const ToolInstallSettings& settings,
                             const std::stop_token& stop) {
  TRY_ASSIGN(std::filesystem::path path, find_binary(tool.name));
  log::info(k_dependency_log_target, "✓ Binary '{}' found at: {}", tool.name, shown(path));
  auto version = probe_tool_version(tool, settings, stop);
  if (!version) {
    log::error(k_dependency_log_target, "Could not determine version for '{}': {}", tool.name,
               version.error().shown_chain());
    return version.error();
  }
  log::info(k_dependency_log_target, "  Version: {}", *version);
  // Without a minimum, any version the probe reports passes.
  if (!tool.min_version) {
    return ok();
  }
  return version_satisfies(*version, *tool.min_version, tool.name);
}

Result<void> ensure_dependency(const ToolDependency& tool, const ToolInstallSettings& settings,
                               const std::stop_token& stop) {
  log::info(k_dependency_log_target, "Running dependency installation...");
  TRY(ensure_cwd_in_path());
  if (auto valid = validate_binary(tool, settings, stop); !valid) {
    // Once a stop is requested nothing is installed and the validation failure is returned as it
    // stands.
    if (stop.stop_requested()) return valid;
    log::warn(k_dependency_log_target, "✗ Failed to validate binary: {}",
              valid.error().shown_chain());
    // A failed installation ends the check with the install error, not the validation error.
    TRY(install_dependency(tool, settings, stop));
    if (auto again = validate_binary(tool, settings, stop); !again) {
      return std::move(again.error())
          .context(fmt::format("Tool '{}' is still not usable after installation{}", tool.name,
                               still_unusable_hint(tool)));
    }
  }
  log::info(k_dependency_log_target, "✓ Dependency check completed.");
  return ok();
}

Result<void> check_dependencies(const std::vector<ToolDependency>& tools,
                                const ToolInstallSettings& settings,
                                const DependencyRecorder& record, const std::stop_token& stop) {
  for (const ToolDependency& tool : tools) {
    if (stop.stop_requested()) return Error("Dependency check cancelled");
    TRY(ensure_dependency(tool, settings, stop));
    // The version is probed again after ensure_dependency; a failed probe here is recorded as no
    // version rather than failing the check.
    auto version = probe_tool_version(tool, settings, stop);
    record(tool.name, version ? std::optional<std::string>(*version) : std::nullopt);
  }
  return ok();
}

}  // namespace tessaly
