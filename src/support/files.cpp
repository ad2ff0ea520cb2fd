/*
 * Reads, writes and tracks files through POSIX calls. Whole-file reads are bounded by a byte limit
 * through open_regular_file and read_to_end. write_file_atomic replaces a file by writing a
 * sibling with a random name and renaming it over the target. TempFile and TempDir hold an flock
 * on their entry for as long as they are open. That lock is how remove_abandoned_temporaries, run
 * by any process, tells a live temporary from an abandoned one. All these names share one shape, a
 * fixed part plus a six-character [A-Za-z0-9] suffix from random_suffix, which the finding
 * functions check before touching anything.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include "support/crypto.h"
#include "support/env.h"
#include "support/text.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Each creation loop tries this many random names before it reports EEXIST.
constexpr int k_create_attempts = 100;
// random_suffix produces this length and the name matchers expect it, so both stay in step.
constexpr std::size_t k_suffix_length = 6;
constexpr std::string_view k_temporary_infix = ".tmp";
// The first buffer of a whole-file read when the file's size says less (files of /proc say 0).
constexpr std::size_t k_first_read_size = 4096;

// Called only after directories and regular files have been excluded, so it names just the
// remaining kinds.
std::string_view file_kind_text(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

// Puts `cause` under "Failed to read '<path>'" and records `err` for os_error(). Passing 0 records
// no system error.
Error read_error(const fs::path& path, std::string cause, int err) {
  Error error = Error(std::move(cause)).context(fmt::format("Failed to read '{}'", path.native()));
  error.set_os_error(err);
  return error;
}

Error too_large(const fs::path& path, std::size_t max_bytes) {
  return read_error(path, fmt::format("larger than the limit of {}", byte_count_text(max_bytes)),
                    EFBIG);
}

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether `name` has the form of the temporary file write_file_atomic makes for a file named
// `target`: "<target>.tmp" followed by the random suffix.
bool is_atomic_write_temporary(std::string_view name, std::string_view target) {
  // The length is checked first. For example, target "config.yaml" (11 characters) needs a name of
  // exactly 11 + 4 + 6 = 21 characters.
  if (name.size() != target.size() + k_temporary_infix.size() + k_suffix_length) return false;
  if (!name.starts_with(target)) return false;
  name.remove_prefix(target.size());
  if (!name.starts_with(k_temporary_infix)) return false;
  name.remove_prefix(k_temporary_infix.size());
  return std::all_of(name.begin(), name.end(), is_ascii_alphanumeric);
}

// write may accept fewer bytes than given, so the view is trimmed by each count until it is empty.
// EINTR retries.
Result<void> write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("Failed to write", path.native(), errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Calls `visit` with the name of each entry of the directory open as `dir_fd` but "." and "..".
// Listing failures end the walk silently.
template <typename Visit>
void for_each_entry(int dir_fd, Visit&& visit) {
  // fdopendir takes ownership of the descriptor it is given, and closedir closes it. Working on a
  // duplicate leaves the caller's dir_fd open.
  const int list_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(entry->d_name);
  }
  closedir(dir);
}

// Removes the entries of the directory open as `dir_fd`, never following symbolic links.
void remove_tree_at(int dir_fd) {
  // Unlinking is tried first. EISDIR (Linux) or EPERM means a directory, which is opened relative
  // to dir_fd with O_NOFOLLOW, emptied recursively and then removed. Any failure leaves that entry
  // in place without an error.
  for_each_entry(dir_fd, [dir_fd](const char* name) {
    if (unlinkat(dir_fd, name, 0) == 0) return;
    if (errno != EISDIR && errno != EPERM) return;
    const int child = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return;
    remove_tree_at(child);
    ::close(child);
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  });
}

// Device and inode identify a file whatever its name, so this tells whether two stats describe the
// same entry.
bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock that marks the temporary `fd` (just made at `path`) as alive for as long as it
// is open. False when a sweep of another process removed the entry before the lock was taken:
// the caller makes another. A file system without locks passes unlocked (no sweep can lock it
// either, so it is kept).
bool lock_while_open(int fd, const fs::path& path) {
  // flock waits for the lock and retries on EINTR. Any other error is taken to mean the file
  // system has no locks.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return true;
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return true;
  // The name must still lead to the inode that was locked. If it was removed or replaced in
  // between, the result is false.
  return ::lstat(path.c_str(), &named) == 0 && same_entry(held, named);
}

// O_NOFOLLOW keeps a symbolic link at `path` from being followed. The final rmdir only succeeds
// once the directory is empty.
void remove_tree(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    remove_tree_at(fd);
    ::close(fd);
  }
  ::rmdir(path.c_str());
}

// fsync on the directory makes a rename inside it durable, not just the file's data.
Result<void> sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Error::from_errno("Failed to open directory", dir.native(), errno);
  if (::fsync(fd.get()) != 0) {
    return Error::from_errno("Failed to sync directory", dir.native(), errno);
  }
  return ok();
}

}  // namespace

// Takes over the other's descriptor and closes the one this object held.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

Fd::~Fd() { reset(); }

// Gives up ownership, so the caller must close the returned descriptor.
int Fd::release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

// Closes any descriptor held, then holds `fd`. A negative value means none is held.
void Fd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

// Accepts an owner that is the effective user or root. It refuses any group or other write bit:
// mode 0664 has S_IWGRP set and is refused with "mode 0664".
Result<void> check_private_ownership(const struct stat& info) {
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return Error::format("owned by another user (uid {})", info.st_uid);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error::format("writable by others than its owner (mode {:04o})", info.st_mode & 07777);
  }
  return ok();
}

// A missing path passes. The ELOOP on a refusal lets callers such as write_file_atomic recognise
// it by os_error().
Result<void> refuse_symbolic_link(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return ok();
    return Error::from_errno("Failed to inspect", path.native(), errno);
  }
  if (!S_ISLNK(info.st_mode)) return ok();
  return Error::format("'{}' is {}", path.native(), k_symbolic_link_refused).set_os_error(ELOOP);
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat rejects it. O_NOCTTY
// keeps a terminal from becoming the controlling terminal. The size from fstat is checked here,
// and read_to_end checks it again against what is actually read.
Result<RegularFile> open_regular_file(const fs::path& path, std::size_t max_bytes, Links links) {
  RegularFile file;
  const int no_follow = links == Links::Refuse ? O_NOFOLLOW : 0;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
  // With O_NOFOLLOW, opening a symbolic link fails with ELOOP, and that is reported as a refusal
  // rather than as an OS error.
  if (!file.fd.valid() && errno == ELOOP && links == Links::Refuse) {
    return read_error(path, std::string(k_symbolic_link_refused), ELOOP);
  }
  if (!file.fd.valid() || ::fstat(file.fd.get(), &file.info) != 0) {
    return Error::from_errno("Failed to read", path.native(), errno);
  }
  const mode_t mode = file.info.st_mode;
  if (S_ISDIR(mode)) return Error::from_errno("Failed to read", path.native(), EISDIR);
  if (!S_ISREG(mode)) {
    return read_error(path, fmt::format("not a regular file ({})", file_kind_text(mode)), 0);
  }
  if (static_cast<std::uintmax_t>(file.info.st_size) > max_bytes) return too_large(path, max_bytes);
  return file;
}

// Reads until the buffer is full or read returns 0 (end of file). A count shorter than the buffer
// therefore means the file ended. EINTR retries.
Result<std::size_t> read_into(int fd, std::span<char> buffer, const fs::path& path) {
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("Failed to read", path.native(), errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

Result<std::string> read_to_end(const RegularFile& file, const fs::path& path,
                                std::size_t max_bytes) {
  try {
    // The size fstat gave is a first guess: the file may change while it is read. The buffer
    // grows until the file ends or holds one byte more than the limit.
    const auto size = static_cast<std::size_t>(file.info.st_size);
    // Allocates one byte more than the size guess, capped by the limit. For example, with st_size
    // 0 (a /proc file) and a 1 MiB limit, the buffer starts at 4097. If that fills, it grows to
    // min(1048577, 8194). A file that fills max_bytes + 1 bytes exceeds the limit.
    std::string text(std::min(max_bytes, std::max(size, k_first_read_size)) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      TRY_ASSIGN(const std::size_t n,
                 read_into(file.fd.get(), std::span(text).subspan(used), path));
      used += n;
      // A partly filled buffer means end of file, so the text is complete.
      if (used < text.size()) break;
      if (used > max_bytes) return too_large(path, max_bytes);
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    text.resize(used);
    return text;
  } catch (const std::bad_alloc&) {
    return read_error(path, "not enough memory", ENOMEM);
  }
}

// Opens and checks the file, then reads it under the same limit.
Result<std::string> read_file(const fs::path& path, std::size_t max_bytes, Links links) {
  TRY_ASSIGN(const RegularFile file, open_regular_file(path, max_bytes, links));
  return read_to_end(file, path, max_bytes);
}

namespace {

// The number of link hops followed before the write fails with ELOOP.
constexpr int k_max_link_depth = 40;

// The file a write to `path` replaces: `path` with every symbolic link followed (a dangling one
// too), relative link targets taken against the link's directory.
Result<fs::path> resolve_write_target(const fs::path& path) {
  // For example, with "/etc/app.conf" a link to "conf/app", the next target is "/etc/conf/app". An
  // absolute link target replaces the path entirely.
  fs::path target = path;
  for (int depth = 0; depth < k_max_link_depth; ++depth) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      // A missing entry ends the walk, which is how a dangling link yields the file the write will
      // create.
      if (errno == ENOENT) return target;
      return Error::from_errno("Failed to inspect", target.native(), errno);
    }
    if (!S_ISLNK(st.st_mode)) return target;
    // The buffer is sized from the link's length plus one, or 255 plus one when lstat reports 0.
    // readlink writes no terminator, so the string is cut to the count returned.
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return Error::from_errno("Failed to read the link", target.native(), errno);
    link.resize(static_cast<std::size_t>(n));
    const fs::path next(link);
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return Error::from_errno("Failed to follow the links of", path.native(), ELOOP);
}

}  // namespace

// The temporary is made in the target's own directory, so the final rename stays on one file
// system and replaces the target in a single step. With ExistingMode::Keep, an existing file's
// permission bits override `mode`.
Result<void> write_file_atomic(const fs::path& path, std::string_view data, mode_t mode,
                               ExistingMode existing, Links links) {
  fs::path target = path;
  if (links == Links::Follow) {
    TRY_ASSIGN(target, resolve_write_target(path), "Failed to write '{}'", path.native());
  } else if (auto checked = refuse_symbolic_link(path); !checked) {
    Error cause = checked.error().os_error() == ELOOP
                      ? Error(std::string(k_symbolic_link_refused)).set_os_error(ELOOP)
                      : std::move(checked.error());
    return std::move(cause).context(fmt::format("Failed to write '{}'", path.native()));
  }
  struct stat old {};
  // stat follows links here only when they were resolved above. Under Refuse, target is `path` and
  // was checked not to be a link.
  const bool exists =
      (links == Links::Follow ? ::stat(target.c_str(), &old) : ::lstat(target.c_str(), &old)) == 0;
  if (exists && existing == ExistingMode::Keep) mode = old.st_mode & 07777;
  // A bare file name has no parent path, so its temporary goes in the current directory.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().native();
  fs::path temp;
  Fd fd;
  for (int attempt = 0; attempt < k_create_attempts && !fd.valid(); ++attempt) {
    temp = dir / (base + std::string(k_temporary_infix) + random_suffix());
    // O_EXCL guarantees a fresh file. It starts at 0600 until fchmod sets the final mode.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) {
      return Error::from_errno("Failed to create temporary file", temp.native(), errno);
    }
  }
  // All k_create_attempts names were taken.
  if (!fd.valid())
    return Error::from_errno("Failed to create temporary file", temp.native(), EEXIST);

  // The steps run in order: owner, mode, data, fsync, close, rename. The data reaches disk before
  // the rename makes it visible under the target's name.
  auto finish = [&]() -> Result<void> {
    // The owner first: changing it may clear set-id bits that the mode then sets again.
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      return Error::from_errno("Failed to set the owner of", temp.native(), errno);
    }
    // fchmod on the descriptor: the mode is exactly the one asked for, whatever the umask.
    if (::fchmod(fd.get(), mode) != 0) {
      return Error::from_errno("Failed to set the mode of", temp.native(), errno);
    }
    TRY(write_all(fd.get(), data, temp));
    if (::fsync(fd.get()) != 0) return Error::from_errno("Failed to sync", temp.native(), errno);
    // The descriptor is released before closing, so the Fd does not close it a second time. close
    // can report a write error, so its result is checked.
    if (::close(fd.release()) != 0)
      return Error::from_errno("Failed to close", temp.native(), errno);
    // rename replaces the target in one step: readers see either the old content or the new.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      return Error::from_errno("Failed to rename temporary file to", target.native(), errno);
    }
    return ok();
  };
  if (auto written = finish(); !written) {
    ::unlink(temp.c_str());
    return std::move(written).with_context("Failed to write '{}'", path.native());
  }
  // An error here arrives after the target was already replaced; only the rename's durability is
  // in doubt.
  return sync_directory(dir).with_context("Failed to write '{}'", path.native());
}

// Walks `path` one component at a time and creates each missing directory. Directories that
// already exist keep their modes. Only the ones created here are set to 0700.
Result<void> create_private_directories(const fs::path& path) {
  if (path.empty()) return ok();
  fs::path current;
  for (const auto& part : path) {
    current /= part;
    // Skips the root component and the empty component that a trailing slash produces. For
    // example, "/a/b/" gives "/", "a", "b" and "".
    if (part == "/" || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // mkdir applies the umask; a new directory gets exactly 0700.
      if (::chmod(current.c_str(), 0700) != 0) {
        return Error::from_errno("Failed to set the mode of directory", current.native(), errno);
      }
      continue;
    }
    const int err = errno;
    struct stat st {};
    // stat follows links, so a symbolic link to a directory counts as an existing directory. An
    // existing non-directory is reported as ENOTDIR.
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error::from_errno("Failed to create directory", current.native(),
                             err == EEXIST ? ENOTDIR : err);
  }
  return ok();
}

std::string random_suffix() { return random_alphanumeric(k_suffix_length); }

// write_file_atomic takes no lock on its temporary, so age is the only sign here that one was
// abandoned. Entries are matched by name against each target, must be regular files not reached
// through a link, and are removed once their mtime is at least `min_age` old.
void remove_stale_write_temporaries(const fs::path& dir, std::span<const std::string_view> targets,
                                    std::chrono::seconds min_age) {
  const Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  const auto now = std::chrono::system_clock::now();
  for_each_entry(dir_fd.get(), [&](const char* name) {
    const bool ours = std::any_of(targets.begin(), targets.end(), [name](std::string_view target) {
      return is_atomic_write_temporary(name, target);
    });
    struct stat st {};
    if (!ours || ::fstatat(dir_fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      return;
    }
    // Converts the mtime, seconds plus nanoseconds, into a system_clock time point so it can be
    // compared with `now`.
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified >= min_age) ::unlinkat(dir_fd.get(), name, 0);
  });
}

// A missing parent gives an empty list rather than an error. The results are sorted so callers see
// them in a stable order.
Result<std::vector<fs::path>> find_temporaries(const fs::path& parent, const TempNaming& naming) {
  std::vector<fs::path> found;
  const Fd dir_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) {
    if (errno == ENOENT) return found;
    return Error::from_errno("Failed to list", parent.native(), errno);
  }
  const std::string_view prefix = naming.prefix;
  const std::string_view suffix = naming.suffix;
  const bool directories = naming.entry == TempEntry::Directory;
  for_each_entry(dir_fd.get(), [&](const char* entry) {
    std::string_view name = entry;
    // For example, with prefix "job-" and suffix ".log", only names of exactly 4 + 6 + 4 = 14
    // characters, such as "job-Ab3xY9.log", go on to be checked.
    if (name.size() != prefix.size() + k_suffix_length + suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(suffix)) {
      return;
    }
    name = name.substr(prefix.size(), k_suffix_length);
    struct stat st {};
    // fstatat with AT_SYMLINK_NOFOLLOW sees the entry itself, so a link to a file or directory
    // never matches.
    if (std::all_of(name.begin(), name.end(), is_ascii_alphanumeric) &&
        ::fstatat(dir_fd.get(), entry, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (directories ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
      found.push_back(parent / entry);
    }
  });
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::vector<fs::path>> find_temp_directories(const fs::path& parent,
                                                    std::string_view prefix) {
  return find_temporaries(parent, TempNaming{prefix, "", TempEntry::Directory});
}

// Removes an entry only when all of the following hold: it opens without following links, is owned
// by the effective user, has the expected type, and its lock is taken without waiting. A held lock
// means a live TempFile or TempDir. A listing failure gives an empty result.
std::vector<fs::path> remove_abandoned_temporaries(const fs::path& parent,
                                                   const TempNaming& naming) {
  std::vector<fs::path> removed;
  auto found = find_temporaries(parent, naming);
  if (!found) return removed;
  const bool directory = naming.entry == TempEntry::Directory;
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
  for (const fs::path& path : *found) {
    const Fd fd(::open(path.c_str(), flags));
    struct stat held {};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || held.st_uid != ::geteuid() ||
        (directory ? !S_ISDIR(held.st_mode) : !S_ISREG(held.st_mode)) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // No live process holds it. The name must still be the entry locked, not one made since.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !same_entry(held, named)) continue;
    if (directory) {
      // The contents are removed through the locked descriptor, and the now-empty directory is
      // then removed by name.
      remove_tree_at(fd.get());
      if (::rmdir(path.c_str()) == 0) removed.push_back(path);
    } else if (::unlink(path.c_str()) == 0) {
      removed.push_back(path);
    }
  }
  return removed;
}

fs::path temp_directory() {
  // TMPDIR is taken as raw bytes. An unset or empty TMPDIR gives "/tmp".
  if (auto dir = env_var_bytes("TMPDIR"); dir && !dir->empty()) return fs::path(*dir);
  return fs::path("/tmp");
}

// Creates a new file with O_EXCL and mode 0600, then locks it. If a sweep removed the entry before
// the lock was held, the next attempt tries a new name. That retry uses up one of the
// k_create_attempts.
Result<TempFile> TempFile::create(std::string_view prefix, std::string_view suffix,
                                  std::optional<fs::path> dir) {
  const fs::path parent = dir ? *dir : temp_directory();
  fs::path candidate;
  for (int attempt = 0; attempt < k_create_attempts; ++attempt) {
    candidate = parent / (std::string(prefix) + random_suffix() + std::string(suffix));
    Fd fd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) {
      if (!lock_while_open(fd.get(), candidate)) continue;
      return TempFile(std::move(candidate), std::move(fd));
    }
    if (errno != EEXIST) {
      return Error::from_errno("Failed to create temporary file", candidate.native(), errno);
    }
  }
  return Error::from_errno("Failed to create temporary file", candidate.native(), EEXIST);
}

// The exchange leaves the source's path empty, so its destructor unlinks nothing.
TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_fd(std::move(other.m_fd)) {}

// The file this object held is unlinked first. Assigning the Fd then closes its descriptor and
// releases its lock.
TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path = std::exchange(other.m_path, {});
    m_fd = std::move(other.m_fd);
  }
  return *this;
}

// Unlinks by name. Closing the descriptor in m_fd's destructor then drops the lock.
TempFile::~TempFile() {
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

// Writes at the descriptor's current offset.
Result<void> TempFile::write(std::string_view data) { return write_all(m_fd.get(), data, m_path); }

// Creates the directory with mkdir and O_EXCL-like failure on EEXIST, then opens it only to hold
// the lock that marks it as alive.
Result<TempDir> TempDir::create(std::string_view prefix, std::optional<fs::path> parent) {
  const fs::path base = parent ? *parent : temp_directory();
  fs::path candidate;
  for (int attempt = 0; attempt < k_create_attempts; ++attempt) {
    candidate = base / (std::string(prefix) + random_suffix());
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      Fd lock(::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Gone already, or locked and then gone: a sweep of another process took it for a
      // leftover before the lock was held.
      if (!lock.valid() && errno == ENOENT) continue;
      if (lock.valid() && !lock_while_open(lock.get(), candidate)) continue;
      return TempDir(std::move(candidate), std::move(lock));
    }
    if (errno != EEXIST) {
      return Error::from_errno("Failed to create temporary directory", candidate.native(), errno);
    }
  }
  return Error::from_errno("Failed to create temporary directory", candidate.native(), EEXIST);
}

TempDir::TempDir(TempDir&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}

// The tree this object held is removed before the other's is taken over.
TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!m_path.empty()) remove_tree(m_path);
    m_path = std::exchange(other.m_path, {});
    m_lock = std::move(other.m_lock);
  }
  return *this;
}

TempDir::~TempDir() {
  if (!m_path.empty()) remove_tree(m_path);
}

// Drops the lock and forgets the path, so the destructor leaves the directory in place. Once
// unlocked, remove_abandoned_temporaries in any process can remove the directory if its name
// matches what that process looks for.
fs::path TempDir::release() {
  m_lock.reset();
  return std::exchange(m_path, {});
}

}  // namespace tessaly
