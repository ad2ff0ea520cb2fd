#pragma once
// Holding a state directory for one run: whose directory may be used, what may stand where a
// state file belongs, and the lock that keeps a second run out while this one works.

#include <filesystem>
#include <string_view>

#include "commons/context/store/paths.h"
#include "support/files.h"
#include "support/result.h"

namespace tessaly {

// The lock file inside the state directory: it holds the pid of the run that holds the lock.
// It stays when the run ends; only the lock on it matters.
inline constexpr std::string_view k_lock_file_name = ".installer.lock";

// Ends the refusal of a state directory that cannot be made or written.
inline constexpr std::string_view k_pick_writable =
    "Pick a writable location with --state-path or $INSTALLER_STATE_DIR";

// "State directory '{}' is not writable: {}. " followed by k_pick_writable, the second {} being
// only the plain description of err's kind ("permission denied"), not the OS message.
Error state_directory_not_writable(const StateDir& state_dir, int err);

// Whether an existing state directory may be used, before anything in it is read or written:
// owned by the effective user or root and writable by no one else (check_private_ownership).
// Errors: "State directory '{}' is owned by another user (uid {}): …" or "State directory '{}'
// is writable by others than its owner (mode {:04o}): …", ending with the hint to pick another
// location; "Failed to inspect state directory '{}'" with the OS error.
Result<void> check_state_directory_owner(const StateDir& state_dir);

// Refuses a symbolic link where a state file (k_state_file_names) belongs: "State file '{}' is a
// symbolic link, which is not followed: remove it, or pick another location with --state-path or
// $INSTALLER_STATE_DIR". Missing files pass.
Result<void> check_state_files(const StateDir& state_dir);

// The exclusive hold of a state directory by this process: an advisory lock (flock) on
// k_lock_file_name, taken at once or not at all, held until this object is dropped or the process
// ends in any way (SIGKILL included). The descriptor is close-on-exec, so the programs a run
// starts never hold it.
class StateDirLock {
 public:
  // Takes the lock, making the lock file (0600) when it is missing; an existing file's text is
  // left as it is (record_pid replaces it). Errors, with nothing written:
  // - another process holds the lock: "Another installation is running with state directory
  //   '{}' (pid {})", with the pid recorded in the file when a process with that pid is alive
  //   ("unknown" otherwise: the holder has not replaced an earlier run's pid yet);
  // - the lock file exists but cannot be opened: "Failed to open lock file '{}': once no
  //   installer runs on this state directory, remove it, or pick another location with
  //   --state-path or $INSTALLER_STATE_DIR" caused by the OS error (os_error() kept);
  // - the directory cannot be searched (whether the file exists is unknown), or the file is
  //   missing and the directory takes no new file: state_directory_not_writable;
  // - a symbolic link in its place: the check_state_files error for it;
  // - any other failure to open or lock it: "Failed to lock state directory '{}'" with the cause.
  static Result<StateDirLock> acquire(const StateDir& state_dir);

  StateDirLock() = default;

  bool held() const { return m_fd.valid(); }

  // Replaces the lock file's text with this process's pid and a line feed, which a run refused
  // by this hold shows; done once the run is accepted, so a refused run leaves the file as it
  // found it. Error: "Failed to write lock file '{}'" with the OS error.
  Result<void> record_pid();

 private:
  StateDirLock(Fd fd, std::filesystem::path file) : m_fd(std::move(fd)), m_file(std::move(file)) {}
  Fd m_fd;
  // The lock file's path as messages show it.
  std::filesystem::path m_file;
};

}  // namespace tessaly
