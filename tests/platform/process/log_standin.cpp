// Minimal logger for these tests until the support layer's logger is available.
#include <mutex>
#include <string>

#include "support/log.h"

namespace tessaly::log {
namespace {
std::mutex g_mutex;
Sink g_sink;
bool g_debug = false;
}  // namespace

void set_filter(std::string_view spec) { g_debug = spec == "debug"; }
void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}
void reset_for_tests() {
  std::lock_guard lock(g_mutex);
  g_sink = nullptr;
  g_debug = false;
}
bool enabled(Level level, std::string_view /*target*/) {
  return level <= Level::Info || (g_debug && level == Level::Debug);
}
void write(Level /*level*/, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(std::string("[") + std::string(target) + "] " + std::string(message));
  }
}
}  // namespace tessaly::log
