#pragma once
// UTC instants in RFC 3339 form.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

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

// Why a text is not an instant.
enum class Rfc3339Error {
  PrematureEnd,       // "premature end of input"
  InvalidCharacters,  // "input contains invalid characters"
  TrailingInput,      // "trailing input"
  OutOfRange,         // "input is out of range"
};
std::string_view rfc3339_error_text(Rfc3339Error error);

// Parses "YYYY-MM-DD", then "T", "t" or one blank, then "HH:MM:SS", an optional "." with one or
// more digits (nine kept, the rest truncated), then "Z", "z", "UTC" or "+hh:mm"/"-hh:mm"; gives
// the UTC instant. Month 13, 30 February, hour 24, second 60, an offset past 23:59 and instants
// outside the clock's range are out of range.
tl::expected<SysNanos, Rfc3339Error> parse_rfc3339_checked(std::string_view text);

// The same, without the reason.
std::optional<SysNanos> parse_rfc3339(std::string_view text);

}  // namespace tessaly
