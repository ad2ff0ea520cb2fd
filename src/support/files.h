#pragma once
// File helpers: descriptors, whole-file reads, atomic writes, temporary files and directories,
// private directories. Paths are std::filesystem::path; failures name the path and the OS error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Reads a whole file as bytes. Error: "Failed to read '{path}': <os error>".
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `data` so that `path` holds either its old content or the new one, never a part:
// a temporary file "<name>.tmp<6 random characters>" in the same directory, created exclusively,
// given exactly `mode` (whatever the umask), written, fsync'ed, renamed over `path`, then the
// directory fsync'ed. On failure the temporary file is removed and the old file is untouched;
// the error reads "Failed to write '{path}': <step> '{file}': <os error>".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               mode_t mode = 0600);

// Creates `path` and its missing parents with mode 0700 (existing directories are left as they
// are). An empty path means the working directory and succeeds without doing anything.
Result<void> create_private_directories(const std::filesystem::path& path);

// Random six-character suffix of [A-Za-z0-9], from the OS random source.
std::string random_suffix();

// A temporary file, created exclusively (mode 0600) and removed when dropped.
// Its name is `prefix` + 6 random characters + `suffix`, in `dir` (default: the system temporary
// directory, TMPDIR or /tmp).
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

// A temporary directory (mode 0700), removed with its content when dropped.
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
  // Keeps the directory on drop.
  std::filesystem::path release();

 private:
  explicit TempDir(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

// The system temporary directory: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_directory();

}  // namespace tessaly
