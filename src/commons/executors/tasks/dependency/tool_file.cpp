/*
 * Writes a tool executable into a directory with no partly written state ever visible under the
 * final name. create() opens a new randomly named hidden file with O_EXCL. write() appends to it,
 * and commit() makes it executable, syncs and closes it, then renames it over the target. Any
 * failure, or destruction without commit, closes the descriptor and unlinks the temporary file.
 * The directory descriptor is borrowed and never closed here.
 */
#include "commons/executors/tasks/dependency/tool_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaly {
namespace {

Error os_error(int err) { return Error(os_error_text(err)).set_os_error(err); }

// Six characters drawn from a 62-letter alphabet, with the bytes coming from getrandom.
std::string random_suffix() {
  static constexpr std::string_view k_chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling until all six are set.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  std::string out;
  for (unsigned char b : bytes) {
    out += k_chars[b % k_chars.size()];
  }
  return out;
}

}  // namespace

Result<int> open_directory(const char* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return os_error(errno);
  }
  return fd;
}

Result<ToolFile> ToolFile::create(int dir_fd, std::string_view name) {
  // These names are rejected because each would leave the target directory or name the directory
  // itself once joined to it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Error::format("Invalid tool name '{}'", name);
  }
  // A collision with an existing temporary name (EEXIST) retries with a new suffix. Attempts 0
  // through 100 give 101 tries before the error is returned.
  for (int attempt = 0;; ++attempt) {
    // For name "tool" this gives ".tool.Ab3xY9". O_NOFOLLOW and O_EXCL refuse any link or file
    // already at that path.
    std::string temp = "." + std::string(name) + "." + random_suffix();
    int fd =
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return ToolFile(dir_fd, std::string(name), std::move(temp), fd);
    }
    if (errno != EEXIST || attempt == 100) {
      return os_error(errno);
    }
  }
}

ToolFile::ToolFile(ToolFile&& other) noexcept
    : m_dir_fd(other.m_dir_fd),
      m_name(std::move(other.m_name)),
      m_temp_name(std::move(other.m_temp_name)),
      m_fd(other.m_fd) {
  // Leaves the moved-from object with no descriptor and no temporary name, so its destructor
  // closes and unlinks nothing.
  other.m_temp_name.clear();
  other.m_fd = -1;
}

// An uncommitted file is removed here. After a successful commit m_temp_name is empty, so only the
// descriptor check runs.
ToolFile::~ToolFile() { discard(); }

// Idempotent: each resource is reset after release, so repeated calls from failure paths and the
// destructor do no harm.
void ToolFile::discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temp_name.empty()) {
    ::unlinkat(m_dir_fd, m_temp_name.c_str(), 0);
    m_temp_name.clear();
  }
}

Result<void> ToolFile::write(std::string_view chunk) {
  // write() may accept only part of the chunk, so the loop resumes after the bytes taken. EINTR
  // simply retries.
  while (!chunk.empty()) {
    ssize_t n = ::write(m_fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // errno is saved before discard(), whose close and unlink could overwrite it.
      int err = errno;
      // After a failed write the object holds nothing, so a later commit() reports EBADF.
      discard();
      return os_error(err);
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> ToolFile::commit(std::optional<std::timespec> mtime) {
  auto fail = [this](int err) -> Result<void> {
    discard();
    return os_error(err);
  };
  if (m_fd < 0) {
    // Reached after a failed write or a second commit, when the descriptor is already gone.
    return fail(EBADF);
  }
  // Mode and time are set through the descriptor, before the rename, so the final name never
  // appears with mode 0600.
  if (::fchmod(m_fd, 0755) != 0) {
    return fail(errno);
  }
  if (mtime) {
    // The access and modification times are both set to the same value.
    const std::timespec times[2] = {*mtime, *mtime};
    if (::futimens(m_fd, times) != 0) {
      return fail(errno);
    }
  }
  // Data is synced before the rename so the new name does not point at unwritten contents after a
  // crash.
  if (::fsync(m_fd) != 0) {
    return fail(errno);
  }
  // Closed before anyone runs it: an open writer would make exec fail with ETXTBSY.
  int fd = m_fd;
  // m_fd is cleared before close so that fail() does not close the descriptor a second time.
  m_fd = -1;
  if (::close(fd) != 0) {
    return fail(errno);
  }
  // renameat replaces any existing file or symlink named m_name atomically rather than writing
  // through it.
  if (::renameat(m_dir_fd, m_temp_name.c_str(), m_dir_fd, m_name.c_str()) != 0) {
    return fail(errno);
  }
  // Clearing the temporary name marks the file as committed, so the destructor leaves the
  // installed tool alone.
  m_temp_name.clear();
  return ok();
}

}  // namespace tessaly
