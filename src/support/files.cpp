#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/crypto.h"
#include "support/env.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr int k_create_attempts = 100;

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

// Removes the entries of the directory open as `dir_fd`, never following symbolic links.
void remove_tree_at(int dir_fd) {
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
    if (unlinkat(dir_fd, entry->d_name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) continue;
    const int child =
        openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    remove_tree_at(child);
    ::close(child);
    unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR);
  }
  closedir(dir);
}

void remove_tree(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    remove_tree_at(fd);
    ::close(fd);
  }
  ::rmdir(path.c_str());
}

Result<void> sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Error::from_errno("Failed to open directory", dir.native(), errno);
  if (::fsync(fd.get()) != 0) {
    return Error::from_errno("Failed to sync directory", dir.native(), errno);
  }
  return ok();
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

Fd::~Fd() { reset(); }

int Fd::release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::from_errno("Failed to read", path.native(), errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("Failed to read", path.native(), errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view data, mode_t mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string base = path.filename().native();
  fs::path temp;
  Fd fd;
  for (int attempt = 0; attempt < k_create_attempts && !fd.valid(); ++attempt) {
    temp = dir / (base + ".tmp" + random_suffix());
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) {
      return Error::from_errno("Failed to create temporary file", temp.native(), errno);
    }
  }
  if (!fd.valid())
    return Error::from_errno("Failed to create temporary file", temp.native(), EEXIST);

  auto finish = [&]() -> Result<void> {
    // fchmod on the descriptor: the mode is exactly the one asked for, whatever the umask.
    if (::fchmod(fd.get(), mode) != 0) {
      return Error::from_errno("Failed to set the mode of", temp.native(), errno);
    }
    TRY(write_all(fd.get(), data, temp));
    if (::fsync(fd.get()) != 0) return Error::from_errno("Failed to sync", temp.native(), errno);
    if (::close(fd.release()) != 0)
      return Error::from_errno("Failed to close", temp.native(), errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      return Error::from_errno("Failed to rename temporary file to", path.native(), errno);
    }
    return ok();
  };
  if (auto written = finish(); !written) {
    ::unlink(temp.c_str());
    return std::move(written).with_context("Failed to write '{}'", path.native());
  }
  return sync_directory(dir).with_context("Failed to write '{}'", path.native());
}

Result<void> create_private_directories(const fs::path& path) {
  if (path.empty()) return ok();
  fs::path current;
  for (const auto& part : path) {
    current /= part;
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
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error::from_errno("Failed to create directory", current.native(),
                             err == EEXIST ? ENOTDIR : err);
  }
  return ok();
}

std::string random_suffix() { return random_alphanumeric(6); }

fs::path temp_directory() {
  if (auto dir = env_var_bytes("TMPDIR"); dir && !dir->empty()) return fs::path(*dir);
  return fs::path("/tmp");
}

Result<TempFile> TempFile::create(std::string_view prefix, std::string_view suffix,
                                  std::optional<fs::path> dir) {
  const fs::path parent = dir ? *dir : temp_directory();
  fs::path candidate;
  for (int attempt = 0; attempt < k_create_attempts; ++attempt) {
    candidate = parent / (std::string(prefix) + random_suffix() + std::string(suffix));
    Fd fd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return TempFile(std::move(candidate), std::move(fd));
    if (errno != EEXIST) {
      return Error::from_errno("Failed to create temporary file", candidate.native(), errno);
    }
  }
  return Error::from_errno("Failed to create temporary file", candidate.native(), EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_fd(std::move(other.m_fd)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path = std::exchange(other.m_path, {});
    m_fd = std::move(other.m_fd);
  }
  return *this;
}

TempFile::~TempFile() {
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

Result<void> TempFile::write(std::string_view data) { return write_all(m_fd.get(), data, m_path); }

Result<TempDir> TempDir::create(std::string_view prefix, std::optional<fs::path> parent) {
  const fs::path base = parent ? *parent : temp_directory();
  fs::path candidate;
  for (int attempt = 0; attempt < k_create_attempts; ++attempt) {
    candidate = base / (std::string(prefix) + random_suffix());
    if (::mkdir(candidate.c_str(), 0700) == 0) return TempDir(std::move(candidate));
    if (errno != EEXIST) {
      return Error::from_errno("Failed to create temporary directory", candidate.native(), errno);
    }
  }
  return Error::from_errno("Failed to create temporary directory", candidate.native(), EEXIST);
}

TempDir::TempDir(TempDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!m_path.empty()) remove_tree(m_path);
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (!m_path.empty()) remove_tree(m_path);
}

fs::path TempDir::release() { return std::exchange(m_path, {}); }

}  // namespace tessaly
