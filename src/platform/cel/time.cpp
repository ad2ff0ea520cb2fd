/*
 * Converts timestamps and durations to and from text, does their arithmetic and extracts calendar
 * fields. Timestamps are seconds since the Unix epoch plus nanoseconds kept in [0, 1e9), and
 * durations are a signed int64 count of nanoseconds. Intermediate sums use 128-bit integers, so
 * overflow is caught before narrowing. Calendar math goes through std::chrono civil dates in UTC,
 * and fixed-offset zones are applied by shifting seconds first.
 */
#include "platform/cel/time.h"

#include <chrono>
#include <limits>

#include "platform/cel/functions.h"

namespace tessaly::cel {
namespace {

// Seconds times 1e9 plus nanos fits in 128 bits for any int64 seconds.
__extension__ using Int128 = __int128;
constexpr std::int64_t k_nanos_per_second = 1'000'000'000;

tl::unexpected<EvalError> timestamp_range() {
  return eval_fail(ErrorKind::Overflow, "timestamp out of range");
}
tl::unexpected<EvalError> duration_range() {
  return eval_fail(ErrorKind::Overflow, "duration out of range");
}

// Reads exactly n ASCII digits from pos into out, so "07" gives 7; it returns false if the text is
// too short or any character is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Rounds toward negative infinity: seconds -1 gives day -1, the day before the epoch, where plain
// division would give 0.
std::chrono::year_month_day civil(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  if (seconds % 86400 < 0) --days;
  return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days)));
}

// Json style keeps 3, 6 or 9 digits: 500000000 gives .500 and 1500000 gives .001500. Text style
// strips trailing zeros instead, giving .5 and .0015. Zero gives no fraction at all.
std::string fraction_text(std::int32_t nanos, TimestampStyle style) {
  if (nanos == 0) return {};
  std::string f = fmt::format("{:09d}", nanos);
  if (style == TimestampStyle::Json) {
    if (nanos % 1'000'000 == 0) return "." + f.substr(0, 3);
    if (nanos % 1'000 == 0) return "." + f.substr(0, 6);
    return "." + f;
  }
  while (f.back() == '0') f.pop_back();
  return "." + f;
}

// A time zone argument as an offset in seconds; nullopt for names we cannot resolve.
std::optional<std::int64_t> zone_offset(std::string_view tz) {
  // Only "UTC" and fixed offsets ±HH:MM or a bare HH:MM are recognised; "-05:30" gives -19800.
  // Named zones return nullopt.
  if (tz == "UTC") return 0;
  int sign = 1;
  if (!tz.empty() && (tz[0] == '+' || tz[0] == '-')) {
    sign = tz[0] == '-' ? -1 : 1;
    tz.remove_prefix(1);
  }
  int hh = 0, mm = 0;
  if (tz.size() != 5 || tz[2] != ':' || !digits(tz, 0, 2, hh) || !digits(tz, 3, 2, mm) || hh > 23 ||
      mm > 59) {
    return std::nullopt;
  }
  return sign * (hh * 3600 + mm * 60);
}

// Floor division: floor_div(-1, 86400) is -1, where a / b gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Normalises so nanos lands in [0, 1e9): a total of -1 ns splits into s 0 and n -1, which becomes
// s -1 and n 999999999. The range check runs after normalising.
EvalResult make_timestamp(std::int64_t seconds, std::int64_t nanos) {
  Int128 total = static_cast<Int128>(seconds) * k_nanos_per_second + nanos;
  Int128 s = total / k_nanos_per_second;
  Int128 n = total % k_nanos_per_second;
  if (n < 0) {
    n += k_nanos_per_second;
    --s;
  }
  if (s < k_min_timestamp_seconds || s > k_max_timestamp_seconds) return timestamp_range();
  return Value::timestamp(Timestamp{static_cast<std::int64_t>(s), static_cast<std::int32_t>(n)});
}

// Accepts a fixed layout: a 4-digit year, two-digit fields, 'T' or 't', an optional fraction of 1
// to 9 digits, then 'Z', 'z' or ±HH:MM; anything else is InvalidArgument.
EvalResult parse_timestamp(std::string_view s) {
  auto invalid = [] { return eval_fail(ErrorKind::InvalidArgument, "invalid timestamp text"); };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return invalid();
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // More than nine fraction digits are rejected, not rounded.
      if (i - start >= 9) return invalid();
      nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return invalid();
    // Scales the fraction to nanoseconds: ".5" reads 5, which is multiplied by 10 eight times to
    // give 500000000.
    for (std::size_t k = i - start; k < 9; ++k) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    // The size check guards s[i + 3]; digits checks its own bounds.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return invalid();
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    // Skips the sign and HH:MM, six characters.
    i += 6;
  } else {
    return invalid();
  }
  if (i != s.size()) return invalid();
  std::chrono::year_month_day ymd{std::chrono::year(y),
                                  std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Leap seconds are not representable.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return invalid();
  std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // Subtracting the offset turns local time into UTC: 10:00 at +02:00 is 08:00Z.
  std::int64_t seconds = days * 86400 + h * 3600 + mi * 60 + se - offset;
  return make_timestamp(seconds, nanos);
}

std::string format_timestamp(Timestamp ts, TimestampStyle style) {
  auto ymd = civil(ts.seconds);
  // Seconds of the day come from floor division, so times before the epoch still give 0 to 86399:
  // -1 gives 86399, that is 23:59:59.
  std::int64_t sod = ts.seconds - floor_div(ts.seconds, 86400) * 86400;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     sod / 3600, sod / 60 % 60, sod % 60, fraction_text(ts.nanos, style),
                     style == TimestampStyle::Json ? "+00:00" : "Z");
}

// Takes an optional sign and then one or more number-and-unit pieces such as 1h30m or 1.5s; a bare
// "0" needs no unit.
EvalResult parse_duration(std::string_view s) {
  auto invalid = [] { return eval_fail(ErrorKind::InvalidArgument, "invalid duration text"); };
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Value::duration(Duration{0});
  if (s.empty()) return invalid();
  Int128 total = 0;
  // The magnitude cap is 2^63, so INT64_MIN stays reachable before the sign is applied.
  const Int128 limit = static_cast<Int128>(std::numeric_limits<std::int64_t>::max()) + 1;
  while (!s.empty()) {
    Int128 whole = 0, frac = 0, scale = 1;
    bool any = false;
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      if (whole > limit) return duration_range();
      any = true;
      ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Fraction digits beyond the eighteenth are consumed but ignored.
        if (scale < static_cast<Int128>(1'000'000'000'000'000'000)) {
          frac = frac * 10 + (s[i] - '0');
          scale *= 10;
        }
        any = true;
        ++i;
      }
    }
    if (!any) return invalid();
    s.remove_prefix(i);
    std::int64_t unit = 0;
    // Only the first unit that matches is taken, and "ms" is tried before "m", so 5ms is not read
    // as 5m followed by a stray "s".
    auto take = [&](std::string_view u, std::int64_t n) {
      if (unit == 0 && s.starts_with(u)) {
        unit = n;
        s.remove_prefix(u.size());
      }
    };
    take("ns", 1);
    take("us", 1'000);
    take("\xC2\xB5s", 1'000);  // micro sign
    take("\xCE\xBCs", 1'000);  // Greek mu
    take("ms", 1'000'000);
    take("s", k_nanos_per_second);
    take("m", 60 * k_nanos_per_second);
    take("h", 3600 * k_nanos_per_second);
    if (unit == 0) return invalid();
    // The fraction part truncates to whole nanoseconds: 1.5s has whole 1, frac 5 and scale 10,
    // giving 1e9 + 5e9/10 = 1.5e9 ns.
    total += whole * unit + frac * unit / scale;
    if (total > limit) return duration_range();
  }
  if (negative) total = -total;
  if (total > std::numeric_limits<std::int64_t>::max() ||
      total < std::numeric_limits<std::int64_t>::min()) {
    return duration_range();
  }
  return Value::duration(Duration{static_cast<std::int64_t>(total)});
}

// Prints seconds with a text-style fraction: 1500000000 ns gives "1.5s", and -1 ns gives
// "-0.000000001s". Negating in 128 bits keeps INT64_MIN from overflowing.
std::string format_duration(Duration d) {
  Int128 n = d.nanos;
  bool negative = n < 0;
  if (negative) n = -n;
  auto whole = static_cast<std::uint64_t>(n / k_nanos_per_second);
  auto nanos = static_cast<std::int32_t>(n % k_nanos_per_second);
  return fmt::format("{}{}{}s", negative ? "-" : "", whole,
                     fraction_text(nanos, TimestampStyle::Text));
}

EvalResult add_time(const Value& a, const Value& b) {
  if (a.is(Kind::Duration) && b.is(Kind::Duration)) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a.as_duration().nanos, b.as_duration().nanos, &out)) {
      return duration_range();
    }
    return Value::duration(Duration{out});
  }
  // The timestamp and the duration may come in either order.
  const Value& ts = a.is(Kind::Timestamp) ? a : b;
  const Value& du = a.is(Kind::Timestamp) ? b : a;
  Timestamp t = ts.as_timestamp();
  std::int64_t dn = du.as_duration().nanos;
  // dn % 1e9 can be negative, and make_timestamp normalises it: adding -1 ns to 5 s 0 ns gives 4 s
  // 999999999 ns.
  return make_timestamp(t.seconds + dn / k_nanos_per_second, t.nanos + dn % k_nanos_per_second);
}

EvalResult subtract_time(const Value& a, const Value& b) {
  if (a.is(Kind::Timestamp) && b.is(Kind::Timestamp)) {
    Timestamp x = a.as_timestamp(), y = b.as_timestamp();
    // The difference is formed in 128 bits, so timestamps far apart are checked against the int64
    // range before narrowing.
    Int128 diff =
        (static_cast<Int128>(x.seconds) - y.seconds) * k_nanos_per_second + (x.nanos - y.nanos);
    if (diff > std::numeric_limits<std::int64_t>::max() ||
        diff < std::numeric_limits<std::int64_t>::min()) {
      return duration_range();
    }
    return Value::duration(Duration{static_cast<std::int64_t>(diff)});
  }
  // Duration minus duration; otherwise a is taken as a timestamp and b as a duration.
  if (a.is(Kind::Duration)) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a.as_duration().nanos, b.as_duration().nanos, &out)) {
      return duration_range();
    }
    return Value::duration(Duration{out});
  }
  Timestamp t = a.as_timestamp();
  std::int64_t dn = b.as_duration().nanos;
  return make_timestamp(t.seconds - dn / k_nanos_per_second, t.nanos - dn % k_nanos_per_second);
}

// Duration getters return totals truncated toward zero, so 90 minutes gives getHours 1 and
// getMinutes 90, while getMilliseconds is only the millisecond part within a second. Timestamp
// getters take an optional zone as a second argument.
EvalResult time_getter(std::string_view name, std::span<const Value> args) {
  if (args[0].is(Kind::Duration)) {
    if (args.size() != 1) return no_overload(name, args);
    std::int64_t n = args[0].as_duration().nanos;
    if (name == "getHours") return Value::integer(n / (3600 * k_nanos_per_second));
    if (name == "getMinutes") return Value::integer(n / (60 * k_nanos_per_second));
    if (name == "getSeconds") return Value::integer(n / k_nanos_per_second);
    if (name == "getMilliseconds") return Value::integer(n / 1'000'000 % 1000);
    return no_overload(name, args);
  }
  if (!args[0].is(Kind::Timestamp) || args.size() > 2 ||
      (args.size() == 2 && !args[1].is(Kind::String))) {
    return no_overload(name, args);
  }
  std::int64_t offset = 0;
  if (args.size() == 2) {
    std::optional<std::int64_t> z = zone_offset(args[1].as_text());
    if (!z) return eval_fail(ErrorKind::InvalidArgument, "unknown time zone");
    offset = *z;
  }
  Timestamp ts = args[0].as_timestamp();
  // Shifts to local time before splitting the value into days and seconds of the day.
  std::int64_t local = ts.seconds + offset;
  std::int64_t days = floor_div(local, 86400);
  std::int64_t sod = local - days * 86400;
  std::chrono::sys_days sd{std::chrono::days(days)};
  std::chrono::year_month_day ymd(sd);
  if (name == "getFullYear") return Value::integer(static_cast<int>(ymd.year()));
  // getMonth and getDayOfMonth are zero-based, and getDate is one-based.
  if (name == "getMonth") return Value::integer(static_cast<unsigned>(ymd.month()) - 1);
  if (name == "getDate") return Value::integer(static_cast<unsigned>(ymd.day()));
  if (name == "getDayOfMonth") return Value::integer(static_cast<unsigned>(ymd.day()) - 1);
  if (name == "getDayOfYear") {
    std::chrono::sys_days jan1{ymd.year() / std::chrono::January / 1};
    // Zero-based, so January 1 gives 0.
    return Value::integer((sd - jan1).count());
  }
  if (name == "getDayOfWeek") {
    // c_encoding counts Sunday as 0.
    return Value::integer(std::chrono::weekday(sd).c_encoding());
  }
  if (name == "getHours") return Value::integer(sod / 3600);
  if (name == "getMinutes") return Value::integer(sod / 60 % 60);
  if (name == "getSeconds") return Value::integer(sod % 60);
  // Milliseconds come from the nanos field alone, so the zone does not affect them.
  if (name == "getMilliseconds") return Value::integer(ts.nanos / 1'000'000);
  return no_overload(name, args);
}

}  // namespace tessaly::cel
