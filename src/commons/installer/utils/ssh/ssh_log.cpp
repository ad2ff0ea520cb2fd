/*
 * Sends each record to the sink installed by set_sink or, when none is set, as one line to
 * standard error; one mutex guards both setting and writing.
 */
#include "commons/installer/utils/ssh/ssh_log.h"

#include <cstdio>
#include <mutex>

namespace tessaly::ssh::slog {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      // Padded to five characters so that messages line up after the level.
      return "WARN ";
    case Level::Info:
      return "INFO ";
    case Level::Debug:
      return "DEBUG";
  }
  return "?";
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex());
  // The sink runs with the mutex held, so it must not call write or set_sink.
  if (current_sink()) {
    current_sink()(level, target, message);
    return;
  }
  // Error=1 up to Debug=4, so only Debug records are dropped here.
  if (level <= Level::Info) {
    const std::string line = fmt::format("[{} {}] {}\n", level_name(level), target, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace tessaly::ssh::slog
