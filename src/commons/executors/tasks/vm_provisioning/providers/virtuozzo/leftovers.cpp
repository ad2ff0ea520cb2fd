/*
 * Recovers Terraform state from run directories that interrupted runs left in the work directory.
 * take_over_leftover_runs finds these directories by name prefix and hands each one to take_over.
 * take_over opens the directory's state file, refuses to go on while a conflicting lock is held,
 * and reads the state's lineage and serial. adopt_if_newer compares that version with the saved
 * state in the work directory, and it replaces the saved file only with a newer state of the same
 * lineage, or when no state is saved. Any failure keeps the directory through its
 * TerraformWorkspace and stops the loop.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/leftovers.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_state.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_workspace.h"
#include "platform/json/strict_json.h"
#include "support/files.h"
#include "support/log.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Only directories whose names start with this prefix are taken over.
constexpr std::string_view k_run_dir_prefix = "terraform-work-";

// Which state a Terraform state file holds: terraform raises the serial with every change under
// one lineage, created once per deployment.
struct StateVersion {
  std::string lineage;
  std::uint64_t serial = 0;
};

// The version of a state's text; none for an empty text, which terraform reads as no state.
Result<std::optional<StateVersion>> state_version(std::string_view text) {
  // An empty text yields no version instead of a parse error, so a zero-length leftover is neither
  // adopted nor reported as an error.
  if (text.empty()) return std::optional<StateVersion>();
  TRY_ASSIGN(const nlohmann::json state, read_json_strict(text));
  if (!state.is_object()) {
    return Error::format("a JSON {} instead of an object", json_type_name(state));
  }
  const auto lineage = state.find("lineage");
  if (lineage == state.end() || !lineage->is_string()) {
    return Error("no \"lineage\" string");
  }
  const auto serial = state.find("serial");
  // is_number_unsigned rejects negative and fractional values, so a serial of -1 or 3.5 fails as
  // not a whole number.
  if (serial == state.end() || !serial->is_number_unsigned()) {
    return Error("no \"serial\" whole number");
  }
  return std::optional<StateVersion>(
      StateVersion{lineage->get<std::string>(), serial->get<std::uint64_t>()});
}

// A state file's text and its version.
struct StateFile {
  std::string text;
  std::optional<StateVersion> version;
};

Result<StateFile> read_state(const RegularFile& file, const fs::path& path) {
  // The read is bounded by the state read limit. The text is kept as read, so an adopted state is
  // written back byte for byte.
  TRY_ASSIGN(std::string text, read_to_end(file, path, k_terraform_state_read_limit));
  TRY_ASSIGN(std::optional<StateVersion> version, state_version(text));
  return StateFile{std::move(text), std::move(version)};
}

// The pid of a process holding a lock on part of `file` that a write lock would conflict with.
Result<std::optional<pid_t>> lock_holder(const RegularFile& file, const fs::path& path) {
  // A zeroed start and length from SEEK_SET cover the whole file. F_GETLK rewrites the struct with
  // a conflicting lock, or it sets l_type to F_UNLCK when there is none.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(file.fd.get(), F_GETLK, &lock) != 0) {
    return Error::from_errno("Failed to test the lock on", path.native(), errno);
  }
  if (lock.l_type == F_UNLCK) return std::optional<pid_t>();
  return std::optional<pid_t>(lock.l_pid);
}

// Shared message for a leftover that cannot be opened, lock-tested or parsed. Only the root cause
// of the error is shown.
Error unreadable_leftover(const fs::path& path, const Error& cause) {
  return Error::format(
      "The Terraform state '{}' left by an interrupted run cannot be read: {}; repair or delete "
      "it, then resume",
      path.string(), cause.root_cause());
}

// Makes the leftover state `left` the saved state when it is newer.
Result<void> adopt_if_newer(const StateFile& left, const fs::path& left_path,
                            const fs::path& work_dir) {
  const fs::path saved_path = work_dir / k_terraform_state_name;
  std::optional<StateVersion> saved;
  // When no saved state exists (ENOENT), `saved` stays empty and any leftover with a version is
  // adopted. Any other open error stops the run.
  if (auto file = open_regular_file(saved_path, k_terraform_state_read_limit, Links::Refuse);
      file) {
    auto state = read_state(*file, saved_path);
    if (!state) {
      return Error::format(
          "The saved Terraform state '{}' cannot be read: {}; repair or delete it, then resume",
          saved_path.string(), state.error().root_cause());
    }
    saved = std::move(state->version);
  } else if (file.error().os_error() != ENOENT) {
    return Error::format("Failed to read the saved Terraform state {}: {}", saved_path.string(),
                         file.error().root_cause());
  }
  // left.version is always present here, because take_over returns before calling this function
  // when the version is empty.
  if (saved && saved->lineage != left.version->lineage) {
    return Error::format(
        "The Terraform state '{}' left by an interrupted run and the saved Terraform state '{}' "
        "belong to different deployments (lineage {} and {}); delete the one that does not "
        "record this installation's machines, then resume",
        left_path.string(), saved_path.string(), left.version->lineage, saved->lineage);
  }
  // Example: a leftover with serial 7 against a saved serial of 7 or 9 is dropped with an info
  // line, while serial 10 against 9 replaces the saved file.
  if (saved && left.version->serial <= saved->serial) {
    log::info(k_terraform_log_target,
              "The Terraform state '{}' left by an interrupted run (serial {}) is not newer than "
              "the saved one (serial {})",
              left_path.string(), left.version->serial, saved->serial);
    return ok();
  }
  // The whole leftover text replaces the saved file, with mode 0600.
  if (auto written =
          write_file_atomic(saved_path, left.text, 0600, ExistingMode::Replace, Links::Refuse);
      !written) {
    return Error::format("Failed to save the Terraform state '{}' left by an interrupted run: {}",
                         left_path.string(), written.error().chain());
  }
  log::info(k_terraform_log_target,
            "Adopted the Terraform state '{}' left by an interrupted run (serial {}) as '{}'",
            left_path.string(), left.version->serial, saved_path.string());
  return ok();
}

// Adopts the state of `workspace`'s directory if it is worth keeping. A failure keeps the
// directory: untouched while terraform works in it, else without the password files.
Result<void> take_over(TerraformWorkspace& workspace, const fs::path& work_dir) {
  const fs::path path = workspace.dir() / k_terraform_state_name;
  // Strips the password files but keeps the directory, for failures that the operator must resolve
  // by hand.
  const auto kept = [&workspace](Error error) {
    workspace.keep_without_secret_files();
    return error;
  };
  auto file = open_regular_file(path, k_terraform_state_read_limit);
  if (!file) {
    // No state file means there is nothing to adopt, and the directory is still removed.
    if (file.error().os_error() == ENOENT) return ok();
    return kept(unreadable_leftover(path, file.error()));
  }
  auto holder = lock_holder(*file, path);
  if (!holder) return kept(unreadable_leftover(path, holder.error()));
  // A live holder may still be writing, so keep() leaves the whole directory as it is, password
  // files included, and the state is not read.
  if (*holder) {
    workspace.keep();
    return Error::format(
        "A terraform process (pid {}) from an interrupted run is still working in '{}'; wait for "
        "it to finish, then resume",
        **holder, workspace.dir().string());
  }
  auto left = read_state(*file, path);
  if (!left) return kept(unreadable_leftover(path, left.error()));
  // An empty state has no version to compare, so it is skipped.
  if (!left->version) return ok();
  if (auto adopted = adopt_if_newer(*left, path, work_dir); !adopted) {
    return kept(std::move(adopted).error());
  }
  return ok();
}

}  // namespace

Result<void> take_over_leftover_runs(const fs::path& work_dir) {
  auto dirs = find_temp_directories(work_dir, k_run_dir_prefix);
  if (!dirs) {
    return Error::format("Failed to look for the run directories of interrupted runs: {}",
                         dirs.error().chain());
  }
  // The first directory that fails ends the loop, and later directories wait for the next resume.
  for (const fs::path& dir : *dirs) {
    // Dropping the workspace removes the directory unless a failure kept it.
    TerraformWorkspace workspace(dir);
    TRY(take_over(workspace, work_dir));
    log::info(k_terraform_log_target, "Removing the run directory of an interrupted run: {}",
              dir.string());
  }
  return ok();
}

}  // namespace tessaly
