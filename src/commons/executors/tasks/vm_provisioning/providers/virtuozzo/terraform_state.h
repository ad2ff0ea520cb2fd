#pragma once
// Terraform's state outlives the run directory: it is kept as "terraform.tfstate" in the state
// directory (mode 0600), copied into each run directory before terraform starts and copied back
// once apply has ended, so a failed or repeated run still knows the machines it created.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "commons/context/store/paths.h"
#include "support/result.h"

namespace tessaly {

// Far above the state of any cluster this installer makes (a few kilobytes per machine).
inline constexpr std::size_t k_terraform_state_read_limit = std::size_t{256} << 20;

// Copies `<work_dir>/terraform.tfstate` into `run_dir` (0600) and logs at info that the saved
// state is used. Nothing saved: nothing to do. A saved state that cannot be read stops the run,
// as running without it would lose track of its machines: "Failed to read the saved Terraform
// state {path}: {}"; "Failed to copy the saved Terraform state into {run_dir}: {}".
Result<void> restore_terraform_state(const std::filesystem::path& work_dir,
                                     const std::filesystem::path& run_dir);

// Writes `<run_dir>/terraform.tfstate` back to `<work_dir>/terraform.tfstate` atomically at 0600.
// Returns false after logging at error a line that names both files when that fails; a run
// directory without a state has nothing to save (true).
bool save_terraform_state(const std::filesystem::path& run_dir,
                          const std::filesystem::path& work_dir);

}  // namespace tessaly
