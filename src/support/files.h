#pragma once
// File helpers: descriptors, whole-file reads, atomic writes, temporary files and directories,
// private directories. Paths are std::filesystem::path; failures name the path and the OS error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "support/result.h"

namespace tessaly {

// An owned file descriptor, closed on drop.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// The most a whole-file read takes in when its caller names no other limit.
inline constexpr std::size_t k_default_read_limit = std::size_t{8} << 20;

// Whether a symbolic link met as the last component of a path is followed. Files the installer
// owns (its state files) are never reached through a link: one there is refused, so that
// nothing is read from or written to a file that someone else chose.
enum class Links : std::uint8_t {
  Follow,
  Refuse,
};

// The cause given for a symbolic link that Links::Refuse met (os_error() ELOOP).
inline constexpr std::string_view k_symbolic_link_refused =
    "a symbolic link, which is not followed";

// Whether a file or directory may be trusted by its fstat/stat: owned by the effective user or
// root, and writable by no one else. The error is the reason alone: "owned by another user (uid
// {})" or "writable by others than its owner (mode {:04o})".
Result<void> check_private_ownership(const struct stat& info);

// Fails when `path` itself is a symbolic link (lstat; a missing path passes): "'{path}' is " +
// k_symbolic_link_refused, os_error() ELOOP; an lstat failure other than ENOENT: "Failed to
// inspect '{path}'" with the OS error.
Result<void> refuse_symbolic_link(const std::filesystem::path& path);

// A regular file open for reading, with the fstat of its descriptor.
struct RegularFile {
  Fd fd;
  struct stat info {};
};

// Opens `path` for reading without blocking (a FIFO or a device without a peer does not hold the
// open up) and without making it the controlling terminal, then refuses what is not a regular
// file and a file larger than `max_bytes`. Errors read "Failed to read '{path}'" caused by the OS
// error (os_error() ENOENT for a missing file, EISDIR for a directory), by "not a regular file
// (a FIFO)" and the like, or by "larger than the limit of 8 MiB" (os_error() EFBIG). With
// Links::Refuse a symbolic link at `path` is not opened: caused by k_symbolic_link_refused
// (os_error() ELOOP).
Result<RegularFile> open_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      Links links = Links::Follow);

// Reads from `fd` into `buffer` until it is full or the file ends; returns the bytes read.
// Error: "Failed to read '{path}'" caused by the OS error.
Result<std::size_t> read_into(int fd, std::span<char> buffer, const std::filesystem::path& path);

// Reads `file` from its position to its end as bytes; more than `max_bytes` (a file that grew
// since it was opened) fails like a file found too large. Running out of memory is an error too
// ("not enough memory", os_error() ENOMEM), never an abort. `path` names the file in errors.
Result<std::string> read_to_end(const RegularFile& file, const std::filesystem::path& path,
                                std::size_t max_bytes);

// Reads the whole of a regular file of at most `max_bytes`: open_regular_file, then read_to_end.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = k_default_read_limit,
                              Links links = Links::Follow);

// Which mode write_file_atomic gives a file that exists already.
enum class ExistingMode : std::uint8_t {
  Replace,  // `mode`, like a new file
  Keep,     // the existing file's mode; `mode` only for a new file
};

// Writes `data` so that `path` holds either its old content or the new one, never a part:
// a temporary file "<name>.tmp<6 random characters>" in the same directory, created exclusively,
// given exactly `mode` (whatever the umask; see ExistingMode), written, fsync'ed, renamed over
// `path`, then the directory fsync'ed. A file that exists keeps its owner and group where we may
// set them (best effort: a refusal is ignored). With Links::Follow a symbolic link at `path` (a
// chain of them, a dangling one too) is followed, relative targets against the link's directory:
// the link stays and the file it names is replaced, its temporary file made beside it. With
// Links::Refuse a link at `path` fails the write ("Failed to write '{path}'" caused by
// k_symbolic_link_refused, os_error() ELOOP); a link put there after that check is replaced by
// the rename itself, never written through. On failure the temporary file is removed and the
// old file is untouched; the error reads "Failed to write '{path}': <step> '{file}': <os error>".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               mode_t mode = 0600, ExistingMode existing = ExistingMode::Replace,
                               Links links = Links::Follow);

// Removes the temporary files that write_file_atomic left in `dir` for the files named `targets`
// when its process died before the rename ("<target>.tmp" followed by 6 characters of
// [A-Za-z0-9]). Only regular files of exactly that form, last
// modified at least `min_age` ago, are removed: a younger one may belong to a write in progress
// in another process. Best effort: a failure to list or remove is ignored.
void remove_stale_write_temporaries(const std::filesystem::path& dir,
                                    std::span<const std::string_view> targets,
                                    std::chrono::seconds min_age);

// Creates `path` and its missing parents with mode 0700 (existing directories are left as they
// are). An empty path means the working directory and succeeds without doing anything.
Result<void> create_private_directories(const std::filesystem::path& path);

// Random six-character suffix of [A-Za-z0-9], from the OS random source.
std::string random_suffix();

// A temporary file, created exclusively (mode 0600) and removed when dropped.
// Its name is `prefix` + 6 random characters + `suffix`, in `dir` (default: the system temporary
// directory, TMPDIR or /tmp). While it lives it holds a lock (flock) on its file, by which
// remove_abandoned_temporaries tells it from what a killed process left.
class TempFile {
 public:
  static Result<TempFile> create(std::string_view prefix = ".tmp", std::string_view suffix = "",
                                 std::optional<std::filesystem::path> dir = std::nullopt);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return m_path; }
  int fd() const { return m_fd.get(); }
  // Writes all of `data` at the current position.
  Result<void> write(std::string_view data);

 private:
  TempFile(std::filesystem::path path, Fd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
  std::filesystem::path m_path;
  Fd m_fd;
};

// What kind of entry a temporary is.
enum class TempEntry : std::uint8_t { File, Directory };

// How the temporaries of one kind are named: `prefix`, 6 characters of [A-Za-z0-9], `suffix`,
// as TempFile::create(prefix, suffix) and TempDir::create(prefix) name them.
struct TempNaming {
  std::string_view prefix;
  std::string_view suffix;
  TempEntry entry = TempEntry::File;
};

// The temporaries that TempFile::create or TempDir::create made in `parent` and nothing removed,
// such as those of a killed run: the entries of `parent` named as `naming` says that are of its
// kind themselves (a symbolic link is not followed), in ascending byte order of their names. A
// missing `parent` holds none. Error: "Failed to list '{parent}'" with the OS error.
Result<std::vector<std::filesystem::path>> find_temporaries(const std::filesystem::path& parent,
                                                            const TempNaming& naming);

// find_temporaries of the directories named `prefix` and 6 characters.
Result<std::vector<std::filesystem::path>> find_temp_directories(
    const std::filesystem::path& parent, std::string_view prefix);

// Removes the temporaries of `naming` in `parent` whose owner is gone, and returns their paths.
// A TempFile or TempDir holds a lock on what it made for as long as it lives, and a process
// that ends, killed or not, lets go of it: an entry (found by find_temporaries) that can be
// locked belongs to no live process. Only entries owned by this user are touched; one that is
// locked (another process's, such as another installer's running at the same time) or whose
// lock cannot be tested is kept. A directory goes with its content. Best effort: what cannot be
// listed, opened or removed stays.
std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::filesystem::path& parent,
                                                                const TempNaming& naming);

// A temporary directory (mode 0700), removed with its content when dropped. While it lives it
// holds a lock (flock) on its directory, as TempFile does on its file.
class TempDir {
 public:
  static Result<TempDir> create(std::string_view prefix = ".tmp",
                                std::optional<std::filesystem::path> parent = std::nullopt);
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return m_path; }
  // Keeps the directory on drop, and lets go of its lock.
  std::filesystem::path release();

 private:
  TempDir(std::filesystem::path path, Fd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
  std::filesystem::path m_path;
  Fd m_lock;
};

// The system temporary directory: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_directory();

}  // namespace tessaly
