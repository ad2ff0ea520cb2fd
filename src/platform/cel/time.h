#pragma once
// Timestamps and durations: RFC 3339 and duration texts, range checks, arithmetic, getters.

#include <span>
#include <string>
#include <string_view>

#include "platform/cel/eval_error.h"

namespace tessaly::cel {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds.
inline constexpr std::int64_t k_min_timestamp_seconds = -62135596800;
inline constexpr std::int64_t k_max_timestamp_seconds = 253402300799;

// A timestamp from Unix seconds and nanos, or Overflow "timestamp out of range".
EvalResult make_timestamp(std::int64_t seconds, std::int64_t nanos);

// RFC 3339 with a 1-9 digit fraction and "Z" or a numeric offset. InvalidArgument "invalid
// timestamp text", Overflow "timestamp out of range".
EvalResult parse_timestamp(std::string_view text);

enum class TimestampStyle {
  Text,  // "…Z", fraction trimmed of trailing zeros
  Json,  // "…+00:00", fraction of 3, 6 or 9 digits when not zero
};
std::string format_timestamp(Timestamp ts, TimestampStyle style);

// A sign and number+unit pairs ("1h2m3.5s", "-1.5ms", "0"). InvalidArgument "invalid duration
// text", Overflow "duration out of range".
EvalResult parse_duration(std::string_view text);
// Seconds with a trimmed fraction: "60.001s", "-1.5s", "0s".
std::string format_duration(Duration d);

// Timestamp and duration arithmetic for "_+_" and "_-_"; nullopt-free: no_overload is the
// caller's when no pair matches, so these take known kinds.
EvalResult add_time(const Value& a, const Value& b);
EvalResult subtract_time(const Value& a, const Value& b);

// The getters: `name` is "getFullYear", ...; args[0] is the timestamp or duration, args[1] an
// optional time zone ("UTC", "+11:00", "-02:30", "02:00").
EvalResult time_getter(std::string_view name, std::span<const Value> args);

}  // namespace tessaly::cel
