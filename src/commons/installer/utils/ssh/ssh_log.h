#pragma once
// Log lines of the SSH layer. A small stand-in with the shape of the project logger
// (support/log.h), used until that logger is available to this module: one record per call,
// written to standard error, or to a sink set by tests.

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tessaly::ssh::slog {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4 };

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;
// Replaces where records go; an empty sink restores standard error.
void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Error, target, fmt::format(fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Warn, target, fmt::format(fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Info, target, fmt::format(fmt, std::forward<Args>(args)...));
}

}  // namespace tessaly::ssh::slog
