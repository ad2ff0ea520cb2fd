/*
 * Manages the run directory's clean-up and its two password-carrying files. Writing a file sets
 * its flag as soon as the file exists. remove_secret_files unlinks only flagged files and clears
 * each flag first. The destructor calls it, then uses m_keep to decide whether to remove the whole
 * directory.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"
#include "support/files.h"
#include "support/log.h"

namespace tessaly {
namespace {

constexpr const char* k_tfvars_name = "terraform.tfvars";
constexpr const char* k_tfplan_name = "tfplan";

// Creates or truncates `path` at exactly 0600 without following a link, and writes `data`.
// Sets `created` as soon as the file exists. Returns the errno of the failing step, or 0.
int write_private_file(const std::filesystem::path& path, std::string_view data, bool& created) {
  // O_NOFOLLOW makes the open fail when the name is a symlink, so data never goes through a link.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return errno;
  }
  // Set before chmod and the writes, so a later failure still leaves the file flagged for removal.
  created = true;
  // Needed because open's mode is masked by the umask and is ignored when the file already
  // existed.
  if (::fchmod(fd.get(), 0600) != 0) {
    return errno;
  }
  while (!data.empty()) {
    const ssize_t written = ::write(fd.get(), data.data(), data.size());
    // An interrupted write is retried; a short write loops on the remaining bytes.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  // release() hands the descriptor to close here, so the Fd does not close it again and a close
  // error is reported too.
  return ::close(fd.release()) == 0 ? 0 : errno;
}

}  // namespace

TerraformWorkspace::~TerraformWorkspace() {
  // The password files go even when the directory is kept.
  remove_secret_files();
  if (m_keep) {
    return;
  }
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(m_dir, ec);
  if (ec) {
    log::warn(k_terraform_log_target,
              "Failed to remove terraform run directory {}: {}. Please delete it manually",
              m_dir.string(), os_error_text(ec.value()));
  }
}

Result<void> TerraformWorkspace::write_secret_files(std::string_view tfvars_text) {
  if (const int err = write_private_file(m_dir / k_tfvars_name, tfvars_text, m_tfvars_written)) {
    return Error::format("Failed to write terraform.tfvars: {}", os_error_text(err));
  }
  if (const int err = write_private_file(m_dir / k_tfplan_name, "", m_tfplan_written)) {
    return Error::format("Failed to write tfplan: {}", os_error_text(err));
  }
  return ok();
}

// chmod's result is ignored, so a missing plan is no error.
void TerraformWorkspace::protect_plan() const { ::chmod((m_dir / k_tfplan_name).c_str(), 0600); }

void TerraformWorkspace::keep_without_secret_files() {
  // remove_secret_files() counts a missing tfvars as a failure; here it only means that no
  // password is left in it.
  struct stat info {};
  // tfvars is flagged only when it exists (or lstat fails otherwise), so its absence is not
  // logged. tfplan is always flagged, as its ENOENT is never logged.
  m_tfvars_written = ::lstat((m_dir / k_tfvars_name).c_str(), &info) == 0 || errno != ENOENT;
  m_tfplan_written = true;
  remove_secret_files();
  keep();
}

void TerraformWorkspace::remove_secret_files() {
  if (m_tfvars_written) {
    // Cleared before the unlink, so each file is tried only once even when the unlink fails.
    m_tfvars_written = false;
    const auto path = m_dir / k_tfvars_name;
    if (::unlink(path.c_str()) != 0) {
      const int err = errno;
      log::warn(k_terraform_log_target,
                "Failed to remove terraform.tfvars: {}. Please delete it manually: {}",
                os_error_text(err), path.string());
    }
  }
  if (m_tfplan_written) {
    m_tfplan_written = false;
    const auto path = m_dir / k_tfplan_name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      log::warn(k_terraform_log_target,
                "Failed to remove tfplan: {}. Please delete it manually: {}", os_error_text(err),
                path.string());
    }
  }
}

}  // namespace tessaly
