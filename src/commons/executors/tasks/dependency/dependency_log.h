#pragma once
// The log lines of the tool check, all with one target. A private stand-in until the project
// logger is available: lines go to standard error, or to the sink a test installs.

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tessaly::dependency_log {

inline constexpr std::string_view k_target =
    "installer_commons::executors::tasks::dependency::dependency_check";

enum class Level { Error, Warn, Info, Debug };

using Sink = std::function<void(Level, std::string_view message)>;
// Replaces where lines go; an empty sink restores standard error.
void set_sink(Sink sink);
void write(Level level, std::string_view message);

template <typename... Args>
void info(fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Info, fmt::format(fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Warn, fmt::format(fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Error, fmt::format(fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Debug, fmt::format(fmt, std::forward<Args>(args)...));
}

}  // namespace tessaly::dependency_log
