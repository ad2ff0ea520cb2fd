#include <cstdlib>
#include <string>

#include "commons/executors/tasks/dependency/dependency_log.h"
#include "commons/executors/tasks/dependency/lossy_text.h"
#include "commons/executors/tasks/dependency/tool_install.h"

namespace tessaly {

Result<void> append_to_path(std::string_view dir, std::string_view label, bool dot_counts) {
  const char* current = std::getenv("PATH");
  std::string_view path = current != nullptr ? current : "";
  if (!path.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = path.find(':', start);
      std::string_view entry =
          path.substr(start, end == std::string_view::npos ? end : end - start);
      if (entry == dir || (dot_counts && entry == ".")) {
        return ok();
      }
      if (end == std::string_view::npos) {
        break;
      }
      start = end + 1;
    }
  }
  std::string shown = lossy_text::to_utf8(dir);
  if (dir.find(':') != std::string_view::npos) {
    return Error::format("{} '{}' contains ':' and cannot be added to PATH", label, shown);
  }
  dependency_log::info("{} '{}' is not in PATH", label, shown);
  std::string updated =
      path.empty() ? std::string(dir) : std::string(path) + ":" + std::string(dir);
  // Process-wide: nothing else starts programs or reads the environment while the check runs.
  if (::setenv("PATH", updated.c_str(), 1) != 0) {
    return Error::from_errno("Failed to set", "PATH", errno);
  }
  dependency_log::info("✓ {} '{}' has been added to PATH", label, shown);
  return ok();
}

}  // namespace tessaly
