/*
 * Sends the check's log lines either to a sink installed with set_sink or to standard error, with
 * one mutex guarding the sink for both calls so they may come from different threads. Without a
 * sink, Debug lines are dropped.
 */
#include "commons/executors/tasks/dependency/dependency_log.h"

#include <cstdio>
#include <mutex>

namespace tessaly::dependency_log {
namespace {

std::mutex g_mutex;
Sink g_sink;

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      // Names are padded to five characters so messages line up.
      return "WARN ";
    case Level::Info:
      return "INFO ";
    case Level::Debug:
      return "DEBUG";
  }
  return "INFO ";
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void write(Level level, std::string_view message) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    // The sink runs under the lock, so it must not call write or set_sink itself.
    g_sink(level, message);
    return;
  }
  if (level == Level::Debug) {
    return;
  }
  fmt::print(stderr, "[{} {}] {}\n", level_name(level), k_target, message);
}

}  // namespace tessaly::dependency_log
