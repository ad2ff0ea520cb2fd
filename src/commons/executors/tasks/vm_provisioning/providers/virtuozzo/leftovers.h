#pragma once
// What a killed run leaves in the state directory: run directories "terraform-work-XXXXXX"
// holding the password files (terraform.tfvars, tfplan) and a Terraform state that may record
// machines the saved state does not know, because terraform went on after the installer died or
// the installer died before copying the state back.

#include <filesystem>

#include "support/result.h"

namespace tessaly {

// Takes over the run directories left in `work_dir`, in name order; called before a run copies
// the saved state in. For each directory:
// - a process holding a lock on its terraform.tfstate stops the run with "A terraform process
//   (pid {}) from an interrupted run is still working in '{}'; wait for it to finish, then
//   resume", the directory untouched;
// - its state becomes the saved state (written atomically, 0600, and logged at info) when it has
//   the saved state's lineage and a higher serial, or when nothing is saved; a lower or equal
//   serial is dropped; an empty or absent state is none;
// - the directory is removed (a failure is logged at warn).
// A state of another lineage, or a leftover or saved state that cannot be read as a Terraform
// state, stops the run with an error naming the file(s); the directory is kept for the operator,
// without terraform.tfvars and tfplan. The saved state is only ever replaced by a newer one of
// its lineage.
Result<void> take_over_leftover_runs(const std::filesystem::path& work_dir);

}  // namespace tessaly
