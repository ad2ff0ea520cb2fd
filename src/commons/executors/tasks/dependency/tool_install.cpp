/*
 * Installs a missing tool through one of three sources held in the tool's variant. Binary and
 * archive URLs both pass through fetch_verified. It fetches the checksum file first, then the
 * artifact, and checks the SHA-256 before anything touches the working directory. A binary is then
 * written through ToolFile, and an archive is handed to the tar.gz or zip extractor. An install
 * command is split into words, run directly without a shell under time and capture limits, and
 * each way it can end is turned into its own error; a pipx install then puts pipx's app directory
 * first on PATH.
 */
#include "commons/executors/tasks/dependency/tool_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "commons/executors/tasks/dependency/archive_extract.h"
#include "commons/executors/tasks/dependency/checksum_file.h"
#include "commons/executors/tasks/dependency/dependency_log.h"
#include "commons/executors/tasks/dependency/download_client.h"
#include "commons/executors/tasks/dependency/tool_file.h"
#include "platform/process/child.h"
#include "support/files.h"
#include "support/text.h"

namespace tessaly {
namespace {

// Only the last 4096 bytes of an install command's stderr are kept for the failure message.
constexpr std::size_t k_stderr_tail = 4096;

// Fetches and parses the checksum file before the artifact itself is requested.
Result<std::string> expected_checksum(const ToolDependency& tool, std::string_view url,
                                      const ToolInstallSettings& settings,
                                      const std::stop_token& stop) {
  // The artifact name taken from the URL is the key looked up in the checksum file and the name
  // used in the log messages.
  std::string_view artifact = url_file_name(url);
  // A tool with no checksum URL cannot be verified, so it is refused before any request is made.
  if (!tool.checksum_url) {
    return Error::format("No checksum file known for '{}'; refusing an unverified download",
                         artifact);
  }
  const std::string& checksum_url = *tool.checksum_url;
  auto response =
      download_tool_file(settings, DownloadRequest{checksum_url, settings.checksum_cap, ""}, stop);
  if (!response) {
    return response.error().context(
        fmt::format("Failed to download checksum file from {}", checksum_url));
  }
  // Any status outside 200–299 is a failure, and it is checked before any body error is reported.
  if (response->status < 200 || response->status > 299) {
    return Error::format("Failed to download checksum file: HTTP {}",
                         status_text(response->status));
  }
  if (response->body_error) {
    return response->body_error->context(
        fmt::format("Failed to download checksum file from {}", checksum_url));
  }
  return find_checksum(response->body, checksum_url, artifact);
}

// GETs `url` and returns the verified body. `kind` is "binary" or "file", as in the messages.
Result<std::string> fetch_verified(const ToolDependency& tool, std::string_view url,
                                   std::string_view kind, const ToolInstallSettings& settings,
                                   const std::stop_token& stop) {
  // The expected digest comes first, so a missing or bad checksum file stops the install before
  // the artifact is downloaded.
  TRY_ASSIGN(std::string digest, expected_checksum(tool, url, settings, stop));
  std::string_view artifact = url_file_name(url);
  auto response = download_tool_file(
      settings, DownloadRequest{std::string(url), settings.body_cap, std::string(artifact)}, stop);
  if (!response) {
    return response.error().context(fmt::format("Failed to download {} from {}", kind, url));
  }
  if (response->status < 200 || response->status > 299) {
    return Error::format("Failed to download {}: HTTP {}", kind, status_text(response->status));
  }
  if (response->body_error) {
    return response->body_error->context("Failed to read response body");
  }
  // Only the archive path logs the size. The binary path goes straight to verification.
  if (kind == "file") {
    log::info(k_dependency_log_target, "Downloaded {} bytes", response->body.size());
  }
  // The body is returned only after it matches the digest. On a mismatch the error is returned and
  // nothing is written.
  TRY(verify_checksum(response->body, digest, artifact));
  log::info(k_dependency_log_target, "✓ SHA-256 checksum verified for '{}'", artifact);
  return std::move(response->body);
}

Result<void> install_binary(const ToolDependency& tool, std::string_view url,
                            const ToolInstallSettings& settings, const std::stop_token& stop) {
  log::info(k_dependency_log_target, "Downloading binary from: {}", url);
  TRY_ASSIGN(std::string body, fetch_verified(tool, url, "binary", settings, stop));
  // The tool is written relative to a descriptor for the working directory, which dir holds for
  // the lambda below.
  TRY_ASSIGN(int fd, open_directory("."));
  Fd dir(fd);
  // The lambda gathers create, write and commit so that a failure in any of them gets the same
  // "Failed to write binary" context. If the ToolFile is dropped without a commit, its destructor
  // removes the temporary file.
  auto written = [&]() -> Result<void> {
    TRY_ASSIGN(ToolFile file, ToolFile::create(dir.get(), tool.name));
    TRY(file.write(body));
    return file.commit();
  }();
  if (!written) {
    return std::move(written.error())
        .context(fmt::format("Failed to write binary '{}'", tool.name));
  }
  log::info(k_dependency_log_target, "✓ Binary '{}' saved to current directory", tool.name);
  return ok();
}

Result<void> install_archive(const ToolDependency& tool, std::string_view url,
                             const ToolInstallSettings& settings, const std::stop_token& stop) {
  log::info(k_dependency_log_target, "Downloading file from: {}", url);
  TRY_ASSIGN(std::string body, fetch_verified(tool, url, "file", settings, stop));
  TRY_ASSIGN(int fd, open_directory("."));
  Fd dir(fd);
  // Only the ".tar.gz" and ".tgz" suffixes choose tar. Every other URL is treated as a zip.
  if (url.ends_with(".tar.gz") || url.ends_with(".tgz")) {
    // body_cap also bounds the entries being extracted.
    return extract_from_tar_gz(dir.get(), body, tool.name, settings.body_cap);
  }
  return extract_from_zip(dir.get(), body, tool.name, settings.body_cap);
}

Result<void> run_install_command(const ToolDependency& tool, const std::string& command,
                                 const ToolInstallSettings& settings, const std::stop_token& stop) {
  // No shell is involved, so quotes have no special meaning. "pipx install 'a b'" yields the words
  // pipx, install, 'a and b'.
  std::vector<std::string> words = split_command(command);
  if (words.empty()) {
    return Error::format("Install command for '{}' is empty", tool.name);
  }
  log::info(k_dependency_log_target, "Running install command: {}", command);
  process::Command run;
  run.program = words[0];
  run.args.assign(words.begin() + 1, words.end());
  run.capture_limit = k_stderr_tail;
  // Tail mode keeps the end of stderr, where the final error usually appears.
  run.capture_keep = process::Keep::Tail;
  run.time_limit = settings.install_timeout;
  run.grace_period = settings.install_kill_grace;
  run.log_target = std::string(k_dependency_log_target);
  auto child = process::Child::spawn(run);
  if (!child) {
    // The helper's own text names the program; the operator knows the command.
    int err = child.error().os_error();
    // When the failure carries an OS error number, the error is rebuilt from the OS text alone and
    // the command string is added as context.
    Error cause = err != 0 ? Error(os_error_text(err)).set_os_error(err) : child.error();
    return std::move(cause).context(fmt::format("Failed to start install command '{}'", command));
  }
  auto outcome = child->wait(stop);
  if (!outcome) {
    return std::move(outcome.error()).context(fmt::format("Install command '{}' failed", command));
  }
  // The checks run in order: cancellation, deadline, signal, then exit status. A cancelled or
  // timed-out run is reported as such whatever its exit state.
  if (outcome->cancelled) {
    return Error::format("Install command '{}' was cancelled", command);
  }
  if (outcome->timed_out) {
    return Error::format("Install command '{}' did not finish within {} seconds", command,
                         (settings.install_timeout.count() + 999) / 1000);
  }
  if (outcome->signal) {
    return Error::format("Install command '{}' was killed by signal {}", command, *outcome->signal);
  }
  // An outcome with neither an exit code nor a signal also counts as failure, and -1 is shown as
  // its status.
  if (outcome->exit_code.value_or(1) != 0) {
    std::string tail = utf8_lossy(outcome->stderr_text);
    // Trailing line breaks are stripped so the stderr tail ends the message cleanly.
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
      tail.pop_back();
    }
    return Error::format("Install command '{}' failed with exit status {}: {}", command,
                         outcome->exit_code.value_or(-1), tail);
  }
  // The check is on the program's file name, so "/usr/bin/pipx" matches as well as a bare "pipx".
  if (std::filesystem::path(words[0]).filename() == "pipx") {
    // pipx puts its apps into a directory that is often not on PATH, or stands after one
    // holding an older copy (Debian's ansible in /usr/bin): the app just installed must be the
    // one found, for the rest of the run.
    TRY(put_first_on_path(pipx_bin_dir(), "Directory"));
  }
  return ok();
}

// The byte length of the Unicode White_Space character at `at`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t at) {
  const Utf8Char c = decode_utf8(s, at);
  // An invalid UTF-8 sequence is not white space, so split_command copies its bytes into the
  // current word one at a time.
  return c.valid && is_unicode_whitespace(c.code_point) ? c.length : 0;
}

}  // namespace

std::string pipx_bin_dir() {
  const char* configured = std::getenv("PIPX_BIN_DIR");
  // An empty PIPX_BIN_DIR is treated as unset. With HOME also unset the result is "/.local/bin".
  if (configured != nullptr && *configured != '\0') {
    return configured;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/bin";
}

std::vector<std::string> split_command(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < command.size();) {
    if (std::size_t blank = white_space_at(command, at); blank > 0) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
      at += blank;
    } else {
      word += command[at++];
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

Result<void> install_dependency(const ToolDependency& tool, const ToolInstallSettings& settings,
                                const std::stop_token& stop) {
  // BinaryUrl and ArchiveUrl are tested in turn. Any other source is taken as an InstallCommand.
  if (const auto* binary = std::get_if<BinaryUrl>(&tool.source)) {
    return install_binary(tool, binary->url, settings, stop);
  }
  if (const auto* archive = std::get_if<ArchiveUrl>(&tool.source)) {
    return install_archive(tool, archive->url, settings, stop);
  }
  return run_install_command(tool, std::get<InstallCommand>(tool.source).command, settings, stop);
}

}  // namespace tessaly
