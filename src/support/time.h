#pragma once
// UTC instants in RFC 3339 form.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class FractionDigits {
  None,      // whole seconds only (the logger)
  Shortest,  // none, 3, 6 or 9 digits: the shortest that is exact
};

enum class UtcSuffix { Z, PlusZero };  // "Z" or "+00:00"

// "2026-12-13T10:00:00Z", "2026-12-13T10:00:00.120Z", ...
std::string format_rfc3339(SysNanos when, FractionDigits fraction = FractionDigits::Shortest,
                           UtcSuffix suffix = UtcSuffix::Z);

// Parses RFC 3339 with any offset ("Z", "z", "+hh:mm", "-hh:mm") and 0..9 fraction digits,
// giving the UTC instant; nullopt when the text is not RFC 3339.
std::optional<SysNanos> parse_rfc3339(std::string_view text);

}  // namespace tessaly
