/*
 * Converts between UTC instants, held as nanoseconds since 1970-01-01, and RFC 3339 text.
 * Formatting splits an instant into whole days and a time of day, turns the days into a calendar
 * date with civil_from_days and writes zero-padded fields with append_digits. Parsing walks a
 * Scanner through the fields in a fixed order. The scanner keeps only the first failure and makes
 * every later read a no-op, so the parser tests for failure once, then range-checks the fields and
 * converts back with days_from_civil.
 */
#include "support/time.h"

#include <cstdint>
#include <limits>

namespace tessaly {
namespace {

using std::int64_t;

// Days since 1970-01-01 to a proleptic Gregorian civil date and back.
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Counts years from March so that a leap day falls last in its year. 719468 moves day 0 from
// 1970-01-01 to 0000-03-01, and 146097 is the number of days in one 400-year era. Traced for z =
// 0: z becomes 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, so d = 1 and m = 1, and
// January moves to the next year, 1970-01-01.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  // Floor division, so days before 0000-03-01 land in a negative era and doe stays in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

// Inverse of civil_from_days; subtracting a year for January and February puts them at the end of
// the March-based year. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; the parser checks the month before it calls this.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : k_days[m - 1];
}

// Writes a non-negative value in decimal, lowest digit first into the buffer and then reversed,
// with leading zeros up to width; longer values are never cut, so 7 at width 2 gives "07" and
// 12345 at width 4 gives "12345".
void append_digits(std::string& out, int64_t value, int width) {
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buffer[--n];
}

}  // namespace

std::string format_rfc3339(SysNanos when, FractionDigits fraction, UtcSuffix suffix) {
  using namespace std::chrono;
  // floor rounds toward the past, so in_day is always in [0, 24 h), even before 1970: one
  // nanosecond before the epoch gives day -1 and 1969-12-31T23:59:59.999999999.
  const auto day = floor<days>(when);
  const auto in_day = when - day;
  const int64_t seconds_of_day = duration_cast<seconds>(in_day).count();
  const int64_t nanos = (in_day - seconds(seconds_of_day)).count();
  const CivilDate date = civil_from_days(day.time_since_epoch().count());

  std::string out;
  out.reserve(36);
  if (date.year < 0) {
    out += '-';
    append_digits(out, -date.year, 4);
  } else {
    append_digits(out, date.year, 4);
  }
  out += '-';
  append_digits(out, date.month, 2);
  out += '-';
  append_digits(out, date.day, 2);
  out += 'T';
  append_digits(out, seconds_of_day / 3600, 2);
  out += ':';
  append_digits(out, seconds_of_day / 60 % 60, 2);
  out += ':';
  append_digits(out, seconds_of_day % 60, 2);
  // Uses the fewest of 3, 6 or 9 digits that show nanos exactly: 120000000 gives ".120" and 5000
  // gives ".000005"; a whole second writes no fraction.
  if (fraction == FractionDigits::Shortest && nanos != 0) {
    out += '.';
    if (nanos % 1'000'000 == 0) {
      append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_digits(out, nanos / 1'000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

std::string_view rfc3339_error_text(Rfc3339Error error) {
  switch (error) {
    case Rfc3339Error::PrematureEnd:
      return "premature end of input";
    case Rfc3339Error::InvalidCharacters:
      return "input contains invalid characters";
    case Rfc3339Error::TrailingInput:
      return "trailing input";
    case Rfc3339Error::OutOfRange:
      return "input is out of range";
  }
  return "input contains invalid characters";
}

namespace {

// A cursor over the text that keeps the first reason it had to stop; once stopped, every read
// gives 0 and changes nothing.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : m_text(text) {}

  bool failed() const { return m_failed; }
  Rfc3339Error error() const { return m_error; }
  bool at_end() const { return m_pos >= m_text.size(); }
  // The next character, or '\0' at the end or after a stop.
  char peek() const { return m_failed || at_end() ? '\0' : m_text[m_pos]; }
  bool starts_with(std::string_view word) const {
    return !m_failed && m_text.substr(m_pos).starts_with(word);
  }
  void advance(std::size_t n = 1) { m_pos += n; }
  // Only the first stop sets the error, so a later failure that follows from it never hides the
  // cause.
  void stop(Rfc3339Error error) {
    if (!m_failed) m_error = error;
    m_failed = true;
  }

  // Reads exactly count decimal digits; gives 0 once the scanner has stopped, whether before or
  // during the call.
  int64_t digits(std::size_t count) {
    int64_t value = 0;
    for (std::size_t i = 0; i < count && !m_failed; ++i) {
      if (at_end()) {
        stop(Rfc3339Error::PrematureEnd);
      } else if (const char c = peek(); c < '0' || c > '9') {
        stop(Rfc3339Error::InvalidCharacters);
      } else {
        value = value * 10 + (c - '0');
        advance();
      }
    }
    return m_failed ? 0 : value;
  }

  void literal(std::string_view choices) {
    if (m_failed) return;
    if (at_end()) {
      stop(Rfc3339Error::PrematureEnd);
    } else if (choices.find(peek()) == std::string_view::npos) {
      stop(Rfc3339Error::InvalidCharacters);
    } else {
      advance();
    }
  }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
  Rfc3339Error m_error = Rfc3339Error::InvalidCharacters;
  bool m_failed = false;
};

}  // namespace

tl::expected<SysNanos, Rfc3339Error> parse_rfc3339_checked(std::string_view text) {
  Scanner in(text);
  const int64_t year = in.digits(4);
  in.literal("-");
  const int64_t month = in.digits(2);
  in.literal("-");
  const int64_t day = in.digits(2);
  in.literal("Tt ");
  const int64_t hour = in.digits(2);
  in.literal(":");
  const int64_t minute = in.digits(2);
  in.literal(":");
  const int64_t second = in.digits(2);
  int64_t nanos = 0;
  // After a stop, peek gives '\0', so neither the fraction branch nor the offset branch runs and
  // the first error is kept.
  if (in.peek() == '.') {
    in.advance();
    int digits = 0;
    // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded;
    // the loop below scales the rest, so ".5" gives 5 and then 500000000.
    for (; in.peek() >= '0' && in.peek() <= '9'; ++digits, in.advance()) {
      if (digits < 9) nanos = nanos * 10 + (in.peek() - '0');
    }
    if (digits == 0) {
      in.stop(in.at_end() ? Rfc3339Error::PrematureEnd : Rfc3339Error::InvalidCharacters);
    }
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset_minutes = 0;
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.advance();
  } else if (in.starts_with("UTC")) {
    in.advance(3);
  } else if (in.peek() == '+' || in.peek() == '-') {
    const int sign = in.peek() == '-' ? -1 : 1;
    in.advance();
    const int64_t offset_hours = in.digits(2);
    in.literal(":");
    const int64_t offset_mins = in.digits(2);
    if (offset_hours > 23 || offset_mins > 59) in.stop(Rfc3339Error::OutOfRange);
    // Local time minus the offset is UTC: "10:00:00+02:00" gives offset_minutes 120 and 08:00:00
    // UTC.
    offset_minutes = sign * (offset_hours * 60 + offset_mins);
  } else {
    in.stop(in.at_end() ? Rfc3339Error::PrematureEnd : Rfc3339Error::InvalidCharacters);
  }
  if (!in.at_end()) in.stop(Rfc3339Error::TrailingInput);
  if (in.failed()) return tl::unexpected(in.error());
  // Checked only after the syntax has passed; the month test comes first, so days_in_month only
  // sees months 1 to 12.
  if (month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
      second > 59) {
    return tl::unexpected(Rfc3339Error::OutOfRange);
  }
  using namespace std::chrono;
  const int64_t days_since_epoch =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t total_seconds =
      days_since_epoch * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // A nanosecond count reaches only about 292 years either side of 1970.
  constexpr int64_t k_max_seconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  // k_max_seconds is 9223372035, so adding up to 999999999 nanoseconds cannot overflow; this
  // refuses instants outside roughly 1678 to 2262.
  if (total_seconds > k_max_seconds || total_seconds < -k_max_seconds) {
    return tl::unexpected(Rfc3339Error::OutOfRange);
  }
  return SysNanos(seconds(total_seconds) + nanoseconds(nanos));
}

std::optional<SysNanos> parse_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339_checked(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace tessaly
