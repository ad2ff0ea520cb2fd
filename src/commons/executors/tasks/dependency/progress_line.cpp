/*
 * Builds one terminal progress line for a download. The line starts with a carriage return and the
 * ANSI "erase line" sequence, so each call overwrites the previous line in place.
 */
#include <fmt/format.h>

#include <string_view>

#include "commons/executors/tasks/dependency/download_client.h"

namespace tessaly {
namespace {

std::string size_text(std::uint64_t bytes) {
  // Scales by 1024 until the value drops below 1024 or TiB is reached. 1023 prints "1023 B"
  // exactly, 1536 prints "1.5 KiB", and 5 PiB stays as "5120.0 TiB".
  static constexpr std::string_view k_units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(k_units)) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0) {
    return fmt::format("{} B", bytes);
  }
  return fmt::format("{:.1f} {}", value, k_units[unit]);
}

}  // namespace

std::string format_progress(std::string_view label, std::uint64_t received, std::uint64_t total) {
  // A zero total means the size is unknown, so only the received amount is shown.
  if (total == 0) {
    return fmt::format("\r\x1b[2K  {}  {}", label, size_text(received));
  }
  return fmt::format("\r\x1b[2K  {}  {} / {} ({}%)", label, size_text(received), size_text(total),
                     received >= total ? 100 : received * 100 / total);
}

}  // namespace tessaly
