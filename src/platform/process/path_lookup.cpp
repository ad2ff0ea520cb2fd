/*
 * Resolves a bare program name against a colon-separated PATH value. find_executable reads PATH,
 * or the confstr default when PATH is unset, and hands it to find_executable_in. That function
 * walks the entries left to right, places relative or empty entries under the current directory,
 * and returns the first candidate that is a regular file we may execute.
 */
#include "platform/process/path_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tessaly::process {
namespace {

bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat info {};
  // stat follows links: a symlink to a program counts, a directory never does.
  return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(candidate.c_str(), X_OK) == 0;
}

std::string default_path() {
  // With a null buffer, confstr returns the size needed including the terminating NUL; zero means
  // no value, so a fixed default is used.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) {
    return "/bin:/usr/bin";
  }
  std::string value(size, '\0');
  ::confstr(_CS_PATH, value.data(), size);
  // Drops the NUL that confstr wrote: a size of 14 for "/bin:/usr/bin" leaves its 13 characters.
  value.resize(size - 1);
  return value;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_in(std::string_view name,
                                                        std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path_value.find(':', start);
    const std::string_view entry = path_value.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::filesystem::path dir(entry);
    if (dir.empty() || dir.is_relative()) {
      // If current_path failed, the entry stays relative and so does the candidate.
      dir = ec ? dir : cwd / dir;
    }
    std::filesystem::path candidate = dir / name;
    if (is_executable_file(candidate)) {
      return candidate;
    }
    // The last entry ends the search; a trailing colon yields one more, empty entry, which is the
    // working directory.
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
}

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  const char* path_value = std::getenv("PATH");
  if (path_value == nullptr) {
    return find_executable_in(name, default_path());
  }
  return find_executable_in(name, path_value);
}

}  // namespace tessaly::process
