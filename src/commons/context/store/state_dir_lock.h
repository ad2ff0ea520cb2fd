#pragma once
// Holding a state directory for one run: whose directory may be used, what may stand where a
// state file belongs, and the lock that keeps a second run out while this one works.

#include <string_view>

#include "commons/context/store/paths.h"
#include "support/files.h"
#include "support/result.h"

namespace tessaly {

// The lock file inside the state directory: it holds the pid of the run that holds the lock.
// It stays when the run ends; only the lock on it matters.
inline constexpr std::string_view k_lock_file_name = ".installer.lock";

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
  // Another process holds the lock: "Another installation is running with state directory '{}'
  // (pid {})", with the pid the holder recorded ("unknown" when it recorded none); nothing is
  // written then. The lock file cannot be opened or locked: "Failed to lock state directory
  // '{}'" with the cause; a symbolic link in its place: the check_state_files error for it.
  static Result<StateDirLock> acquire(const StateDir& state_dir);

  StateDirLock() = default;

  bool held() const { return m_fd.valid(); }

 private:
  explicit StateDirLock(Fd fd) : m_fd(std::move(fd)) {}
  Fd m_fd;
};

}  // namespace tessaly
