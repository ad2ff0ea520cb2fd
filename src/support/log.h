#pragma once
// The process-wide logger. Lines go to standard error as
//   [2026-12-13T10:00:00Z INFO  installer_commons::installer::installer] message
// with continuation lines indented by four blanks. Targets are module-path strings passed
// literally (one constant per file). A disabled level costs one filter look-up and no formatting.
//
// Text from outside never starts a line or reaches the terminal raw. Every message has its control
// characters but line feeds and tabs escaped (shown_text), and every text argument of the
// formatting functions below counts as outside text, its line feeds escaped too. A message's own
// line breaks are those of its format text and of ShownLines arguments (Error::shown_chain()).

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "support/shown_name.h"

namespace tessaly::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

enum class ColorStyle { Auto, Always, Never };

// Reads the filter from INSTALLER_LOG and the colour style from INSTALLER_LOG_STYLE.
// Filter: a level name ("debug"), or comma-separated directives "target=level", bare targets
// (every level) and bare levels (the default); the longest matching target prefix wins; "off"
// disables. Unset, empty or blank: info. A directive's target must be one of `known_targets` or
// a prefix of one ending before a "::". A filter holding any other word is not used: the filter
// is info, and the returned text (for the caller to log as a warning) names the word (cut when
// long) and the level used; so does a value that is not valid UTF-8. Nothing is returned for a
// filter that is used.
// Style: "always", "never", anything else (or unset) auto = colour only when stderr is a terminal.
std::optional<std::string> init_from_env(std::span<const std::string_view> known_targets);

// Replaces the filter (same syntax as INSTALLER_LOG, any target). An invalid directive is
// ignored; a filter without a usable directive is info.
void set_filter(std::string_view spec);
void set_color_style(ColorStyle style);

// Test seams: where lines go (default: stderr) and what the clock says (default: system clock).
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);
void set_clock(std::function<std::chrono::system_clock::time_point()> clock);
void reset_for_tests();

bool enabled(Level level, std::string_view target);
// Writes one record (already formatted message, its line feeds kept); does not check the filter.
void write(Level level, std::string_view target, std::string_view message);

// Formats one record as a line ending in "\n": the message's control characters but line feeds
// and tabs escaped, each line feed followed by the four blanks of a continuation line; with
// `color` the level name is wrapped in its ANSI colour. Used by the writer and by tests.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool color);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  if (enabled(level, target)) {
    write(level, target, format_shown(fmt, shown_arg(args)...));
  }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  log(Level::Error, target, fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  log(Level::Warn, target, fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  log(Level::Info, target, fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  log(Level::Debug, target, fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  log(Level::Trace, target, fmt, std::forward<Args>(args)...);
}

}  // namespace tessaly::log
