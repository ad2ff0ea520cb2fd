/*
 * Carries Terraform's state file between the state directory and a run directory: restore copies
 * it in before terraform starts, and save copies it back after apply. Both directions treat a
 * missing file as nothing to do, read with a size cap and write atomically at 0600.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"
#include "support/files.h"
#include "support/log.h"

namespace tessaly {
namespace {

// True unless lstat reports ENOENT, so a link or any other lstat error counts as present and the
// read that follows reports the problem.
bool state_file_present(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

Result<void> restore_terraform_state(const std::filesystem::path& work_dir,
                                     const std::filesystem::path& run_dir) {
  const auto saved = work_dir / k_terraform_state_name;
  if (!state_file_present(saved)) {
    return ok();
  }
  auto state = read_file(saved, k_terraform_state_read_limit, Links::Refuse);
  if (!state) {
    return Error::format("Failed to read the saved Terraform state {}: {}", saved.string(),
                         state.error().root_cause());
  }
  if (auto copied = write_file_atomic(run_dir / k_terraform_state_name, *state, 0600); !copied) {
    return Error::format("Failed to copy the saved Terraform state into {}: {}", run_dir.string(),
                         copied.error().root_cause());
  }
  log::info(k_terraform_log_target, "Using the saved Terraform state {}", saved.string());
  return ok();
}

bool save_terraform_state(const std::filesystem::path& run_dir,
                          const std::filesystem::path& work_dir) {
  const auto current = run_dir / k_terraform_state_name;
  if (!state_file_present(current)) {
    return true;
  }
  const auto saved = work_dir / k_terraform_state_name;
  auto state = read_file(current, k_terraform_state_read_limit);
  // A failed read is carried into the write's result, so a single log line covers both failures;
  // the saved file is replaced, with Links::Refuse.
  auto written = state
                     ? write_file_atomic(saved, *state, 0600, ExistingMode::Replace, Links::Refuse)
                     : Result<void>(state.error());
  if (!written) {
    log::error(k_terraform_log_target,
               "Failed to save the Terraform state {} to {}: {}. The run directory is kept; copy "
               "the file there before the next run",
               current.string(), saved.string(), written.error().root_cause());
    // false makes CommandRunner keep the run directory, where the state still lies.
    return false;
  }
  return true;
}

}  // namespace tessaly
