#pragma once
// The one writer of tool files. Content goes into a new temporary file ".{name}.XXXXXX" in the
// target directory (O_EXCL|O_NOFOLLOW, mode 0600); commit() sets mode 0755 on the descriptor,
// optionally the modification time, syncs, closes and renames it onto `name`. An existing file
// or link of that name is replaced, never written through; on any failure, or when the object
// is dropped uncommitted, the temporary file is removed and the directory is as it was.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly {

class ToolFile {
 public:
  // Refuses a name that is empty, "." or "..", or holds "/": "Invalid tool name '{}'".
  // Other failures carry the OS text alone.
  static Result<ToolFile> create(int dir_fd, std::string_view name);

  ToolFile(ToolFile&& other) noexcept;
  ToolFile& operator=(ToolFile&&) = delete;
  ToolFile(const ToolFile&) = delete;
  ToolFile& operator=(const ToolFile&) = delete;
  ~ToolFile();

  Result<void> write(std::string_view chunk);
  Result<void> commit(std::optional<std::timespec> mtime = std::nullopt);

 private:
  ToolFile(int dir_fd, std::string name, std::string temp_name, int fd)
      : m_dir_fd(dir_fd), m_name(std::move(name)), m_temp_name(std::move(temp_name)), m_fd(fd) {}
  void discard();

  int m_dir_fd;
  std::string m_name;
  std::string m_temp_name;  // empty once committed or discarded
  int m_fd;
};

// Opens a directory for ToolFile; the OS text on failure.
Result<int> open_directory(const char* path);

}  // namespace tessaly
