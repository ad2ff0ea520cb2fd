#pragma once
// The run directory of one Terraform run. It holds the project files, Terraform's working files
// and, for as short a time as possible, the two files that carry the cloud password in clear:
// terraform.tfvars and the plan file tfplan. Dropping the workspace is the run's clean-up on
// every way out: the password files go first, then the directory with all its content, unless a
// step decided to keep it for the operator.

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace tessaly {

class TerraformWorkspace {
 public:
  // Takes over `dir`, an existing directory that nothing else removes.
  explicit TerraformWorkspace(std::filesystem::path dir) : m_dir(std::move(dir)) {}
  TerraformWorkspace(const TerraformWorkspace&) = delete;
  TerraformWorkspace& operator=(const TerraformWorkspace&) = delete;
  // remove_secret_files(), then the directory is removed unless keep() was called; a failed
  // removal is logged at warn with the directory's path.
  ~TerraformWorkspace();

  const std::filesystem::path& dir() const { return m_dir; }

  // Writes terraform.tfvars with `text` (mode 0600, whatever the umask; a link in its place is
  // not followed) and creates an empty tfplan at 0600, so that the plan terraform writes into it
  // keeps that mode. Errors: "Failed to write terraform.tfvars: {}", "Failed to write tfplan: {}"
  // with the OS error. Once a file exists it counts as written, so a partial one is removed too.
  Result<void> write_secret_files(std::string_view tfvars_text);

  // Gives tfplan mode 0600 again, in case terraform replaced the file. A missing plan is fine.
  void protect_plan() const;

  // Removes terraform.tfvars and tfplan if they were written and not removed yet. A failure is
  // logged at warn with the OS error and the path (a tfvars already gone counts as a failure, a
  // tfplan already gone does not: terraform owns that file); each file is tried once.
  void remove_secret_files();

  // Leaves the directory in place when the workspace is dropped.
  void keep() { m_keep = true; }

  // For the run directory of an earlier run that the operator has to look at: removes
  // terraform.tfvars and tfplan whoever wrote them (absent ones are fine; another failure is
  // logged at warn like remove_secret_files), then keep().
  void keep_without_secret_files();

 private:
  std::filesystem::path m_dir;
  bool m_tfvars_written = false;
  bool m_tfplan_written = false;
  bool m_keep = false;
};

}  // namespace tessaly
