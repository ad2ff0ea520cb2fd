#include "commons/context/store/state_dir_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "support/shown_name.h"
#include "support/text.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_pick_another =
    "pick another location with --state-path or $INSTALLER_STATE_DIR";
// The holder records its pid once its state directory is accepted, a moment after it takes the
// lock; a run that finds the lock taken and no pid yet looks again this often, then names none.
constexpr int k_pid_reads = 50;
constexpr std::chrono::milliseconds k_pid_read_pause{20};

// An empty state path means the working directory for file operations.
fs::path fs_path(const StateDir& state_dir) {
  return state_dir.path().empty() ? fs::path(".") : state_dir.path();
}

std::string shown_path(const fs::path& path) { return shown_name(utf8_lossy(path.native())); }

Error link_refused(const fs::path& file) {
  return Error::format("State file '{}' is {}: remove it, or {}", shown_path(file),
                       k_symbolic_link_refused, k_pick_another);
}

// The pid the holder wrote, if it has written one yet.
std::optional<long> recorded_pid(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(buffer, buffer + n, pid);
  if (ec != std::errc() || end == buffer || pid <= 0 || (end != buffer + n && *end != '\n')) {
    return std::nullopt;
  }
  return pid;
}

// The plain description of an I/O failure's kind, as operators read it in the not-writable
// message.
std::string_view error_kind_text(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only filesystem or storage medium";
    case ENOSPC:
      return "no storage space";
    case EDQUOT:
      return "filesystem quota exceeded";
    case ENOENT:
      return "entity not found";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENAMETOOLONG:
      return "invalid filename";
    case EEXIST:
      return "entity already exists";
    default:
      return "uncategorized error";
  }
}

// Whether a failed file creation says that the directory takes no writes.
bool refuses_writes(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
}

Error os_failure(int err) { return Error(os_error_text(err)).set_os_error(err); }

Error lock_failed(const StateDir& state_dir, Error cause) {
  return std::move(cause).context(
      fmt::format("Failed to lock state directory '{}'", shown_path(state_dir.path())));
}

// The refusal of a lock file that exists and cannot be opened (its owner or mode): `err` is the
// OS error, kept as the cause.
Error lock_file_refused(const fs::path& file, int err) {
  return os_failure(err).context(
      fmt::format("Failed to open lock file '{}': once no installer runs on this state directory, "
                  "remove it, or {}",
                  shown_path(file), k_pick_another));
}

// What stands at `file` when opening it failed with `open_error` (not ENOENT): the file's own
// refusal when it is there, the directory's when the directory cannot be searched (looking at
// the file fails as the open did), none when it has gone meanwhile (open it again).
std::optional<Error> open_refused(const StateDir& state_dir, const fs::path& file,
                                  const fs::path& shown_file, int open_error) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return lock_file_refused(shown_file, open_error);
  const int lstat_error = errno;
  if (lstat_error == ENOENT) return std::nullopt;
  if (lstat_error == EACCES) return state_directory_not_writable(state_dir, lstat_error);
  return lock_failed(state_dir, os_failure(open_error));
}

// Opens the lock file, making it when it is missing. The failure to open an existing file is
// the file's own (its owner or mode), and names it; the failure to make a missing one, or to
// look into the directory at all, is the directory's.
Result<Fd> open_lock_file(const StateDir& state_dir) {
  const fs::path file = fs_path(state_dir) / k_lock_file_name;
  const fs::path shown_file = state_dir.path() / k_lock_file_name;
  constexpr int k_flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  // Another run may make or remove the file between the opens; the next attempt finds it so.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int existing = ::open(file.c_str(), k_flags);
    const int open_error = errno;
    if (existing >= 0) return Fd(existing);
    if (open_error == ELOOP) return link_refused(shown_file);
    if (open_error == EROFS) return state_directory_not_writable(state_dir, open_error);
    if (open_error != ENOENT) {
      if (auto refused = open_refused(state_dir, file, shown_file, open_error)) {
        return std::move(*refused);
      }
      continue;
    }
    const int made = ::open(file.c_str(), k_flags | O_CREAT | O_EXCL, 0600);
    const int make_error = errno;
    if (made >= 0) return Fd(made);
    if (make_error == EEXIST) continue;
    if (refuses_writes(make_error)) return state_directory_not_writable(state_dir, make_error);
    return lock_failed(state_dir, os_failure(make_error));
  }
  return lock_failed(state_dir, os_failure(EEXIST));
}

// Whether a process with this pid runs (one of another user's too).
bool alive(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The holder's pid. The file keeps the pid of the run before until the holder replaces it, so
// a pid names the holder only while that process lives.
std::string holder_pid(int fd) {
  for (int attempt = 0; attempt < k_pid_reads; ++attempt) {
    if (const auto pid = recorded_pid(fd); pid && alive(*pid)) return std::to_string(*pid);
    std::this_thread::sleep_for(k_pid_read_pause);
  }
  return "unknown";
}

}  // namespace

Error state_directory_not_writable(const StateDir& state_dir, int err) {
  return Error::format("State directory '{}' is not writable: {}. {}", shown_name(state_dir.text()),
                       error_kind_text(err), k_pick_writable);
}

Result<void> check_state_directory_owner(const StateDir& state_dir) {
  struct stat info {};
  if (::stat(fs_path(state_dir).c_str(), &info) != 0) {
    return Error::from_errno("Failed to inspect state directory", shown_path(state_dir.path()),
                             errno);
  }
  if (auto trusted = check_private_ownership(info); !trusted) {
    return Error::format(
        "State directory '{}' is {}: a state directory must belong to you or root and be "
        "writable by its owner alone; {}",
        shown_path(state_dir.path()), trusted.error().message(), k_pick_another);
  }
  return ok();
}

Result<void> check_state_files(const StateDir& state_dir) {
  for (const std::string_view name : k_state_file_names) {
    const fs::path file = state_dir.path() / name;
    if (auto checked = refuse_symbolic_link(file); !checked) {
      if (checked.error().os_error() == ELOOP) return link_refused(file);
      return std::move(checked.error());
    }
  }
  return ok();
}

Result<StateDirLock> StateDirLock::acquire(const StateDir& state_dir) {
  TRY_ASSIGN(Fd fd, open_lock_file(state_dir));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    const int err = errno;
    return lock_failed(state_dir, os_failure(err));
  }
  if (!S_ISREG(info.st_mode)) return lock_failed(state_dir, Error("not a regular file"));
  int locked = 0;
  int lock_error = 0;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    lock_error = locked != 0 ? errno : 0;
  } while (locked != 0 && lock_error == EINTR);
  if (locked != 0) {
    if (lock_error != EWOULDBLOCK) return lock_failed(state_dir, os_failure(lock_error));
    return Error::format("Another installation is running with state directory '{}' (pid {})",
                         shown_path(state_dir.path()), holder_pid(fd.get()));
  }
  return StateDirLock(std::move(fd), state_dir.path() / k_lock_file_name);
}

Result<void> StateDirLock::record_pid() {
  // The pid of this run replaces whatever an earlier one left.
  const std::string pid = std::to_string(::getpid()) + "\n";
  const auto failed = [&](int err) {
    return Error::from_errno("Failed to write lock file", shown_path(m_file), err);
  };
  if (::fchmod(m_fd.get(), 0600) != 0 || ::ftruncate(m_fd.get(), 0) != 0) return failed(errno);
  const ssize_t written = ::pwrite(m_fd.get(), pid.data(), pid.size(), 0);
  if (written != static_cast<ssize_t>(pid.size())) return failed(written < 0 ? errno : ENOSPC);
  return ok();
}

}  // namespace tessaly
