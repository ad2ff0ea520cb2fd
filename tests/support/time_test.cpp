/*
 * Tests of RFC 3339 formatting and parsing of SysNanos instants from support/time.h. Formatting
 * cases cover how the fraction is shortened and which UTC suffix is written; parsing cases cover
 * separators, offsets, fractions and a round trip through the formatter. Rejection cases check the
 * Rfc3339Error reported by parse_rfc3339_checked and that parse_rfc3339 fails on the same texts.
 */
#include "support/time.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono;

// Midnight of `day` widened to nanosecond precision, plus the time of day.
SysNanos at(sys_days day, nanoseconds since_midnight) { return SysNanos(day) + since_midnight; }

TEST(TimeTest, FormatsShortestExactFraction) {
  const sys_days day = year{2026} / December / 13;
  struct Case {
    SysNanos when;
    FractionDigits fraction;
    UtcSuffix suffix;
    std::string expected;
  };
  // Shortest drops trailing zeros in groups of three digits: 120 ms prints ".120", 1 us six digits
  // and 5 ns nine. None truncates instead of rounding, so 23:59:59.999 stays in the same second,
  // and -1 s before the epoch falls on the previous day.
  const Case cases[] = {
      {at(day, 10h), FractionDigits::Shortest, UtcSuffix::Z, "2026-12-13T10:00:00Z"},
      {at(day, 10h + 120ms), FractionDigits::Shortest, UtcSuffix::Z, "2026-12-13T10:00:00.120Z"},
      {at(day, 10h + 1us), FractionDigits::Shortest, UtcSuffix::Z, "2026-12-13T10:00:00.000001Z"},
      {at(day, 10h + 5ns), FractionDigits::Shortest, UtcSuffix::Z,
       "2026-12-13T10:00:00.000000005Z"},
      {at(day, 23h + 59min + 59s + 999ms), FractionDigits::None, UtcSuffix::Z,
       "2026-12-13T23:59:59Z"},
      {at(day, 1s), FractionDigits::Shortest, UtcSuffix::PlusZero, "2026-12-13T00:00:01+00:00"},
      {at(year{2024} / February / 29, 0s), FractionDigits::Shortest, UtcSuffix::Z,
       "2024-02-29T00:00:00Z"},
      {SysNanos(), FractionDigits::Shortest, UtcSuffix::Z, "1970-01-01T00:00:00Z"},
      {SysNanos(-1s), FractionDigits::Shortest, UtcSuffix::Z, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.when, c.fraction, c.suffix), c.expected);
  }
}

TEST(TimeTest, ParsesOffsetsAndFractions) {
  const SysNanos base = at(year{2026} / December / 13, 10h);
  // The offset is subtracted to reach UTC, e.g. 11:30 at +01:30 is 10:00Z; lowercase 't' and 'z',
  // a space separator and "UTC" are accepted, and digits beyond nine are cut, so ".123456789123"
  // keeps 123456789 ns.
  const std::pair<std::string, SysNanos> cases[] = {
      {"2026-12-13T10:00:00Z", base},
      {"2026-12-13t10:00:00z", base},
      {"2026-12-13 10:00:00Z", base},
      {"2026-12-13T11:30:00+01:30", base},
      {"2026-12-13T09:00:00-01:00", base},
      {"2026-12-13T10:00:00.5Z", base + 500ms},
      {"2026-12-13T10:00:00.123456789Z", base + 123456789ns},
      {"2026-12-13T12:00:00+02:00", base},
      {"2026-12-13T10:00:00UTC", base},
      {"2026-12-13T10:00:00.123456789123Z", base + 123456789ns},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
    // Formatting with the default arguments and parsing again must give back the same instant.
    EXPECT_EQ(parse_rfc3339(format_rfc3339(*parsed)), parsed);
  }
}

TEST(TimeTest, NamesWhyATextIsNoInstant) {
  // Text that ends where more is required is PrematureEnd, a wrong character at a required
  // position is InvalidCharacters ("+0100" lacks its colon, "26" is too short a year), text after
  // a complete instant is TrailingInput, and well-formed fields naming no valid instant are
  // OutOfRange: 2026 is no leap year, second 60 and offset 24:00 are refused, and so is the last
  // second of year 9999.
  const std::pair<std::string, Rfc3339Error> cases[] = {
      {"", Rfc3339Error::PrematureEnd},
      {"2026-12-13", Rfc3339Error::PrematureEnd},
      {"2026-12-13T10:00:00", Rfc3339Error::PrematureEnd},
      {"2026-12-13T10:00:00.", Rfc3339Error::PrematureEnd},
      {"yesterday", Rfc3339Error::InvalidCharacters},
      {"2026-12-13T10:00:00.Z", Rfc3339Error::InvalidCharacters},
      {"2026-12-13T10:00:00+0100", Rfc3339Error::InvalidCharacters},
      {"26-12-13T10:00:00Z", Rfc3339Error::InvalidCharacters},
      {"2026-1-13T10:00:00Z", Rfc3339Error::InvalidCharacters},
      {"2026-12-13T10:00:00Zx", Rfc3339Error::TrailingInput},
      {"2026-12-13T10:00:00Z ", Rfc3339Error::TrailingInput},
      {"2026-13-01T00:00:00Z", Rfc3339Error::OutOfRange},
      {"2026-02-30T00:00:00Z", Rfc3339Error::OutOfRange},
      {"2026-02-29T00:00:00Z", Rfc3339Error::OutOfRange},
      {"2026-12-13T24:00:00Z", Rfc3339Error::OutOfRange},
      {"2026-12-13T10:60:00Z", Rfc3339Error::OutOfRange},
      {"2026-12-13T09:59:60Z", Rfc3339Error::OutOfRange},
      {"2026-12-13T10:00:00+24:00", Rfc3339Error::OutOfRange},
      {"9999-12-31T23:59:59Z", Rfc3339Error::OutOfRange},
  };
  for (const auto& [text, reason] : cases) {
    const auto parsed = parse_rfc3339_checked(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), reason) << text;
    // The unchecked parser must refuse every text the checked one refuses.
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
  EXPECT_EQ(rfc3339_error_text(Rfc3339Error::PrematureEnd), "premature end of input");
  EXPECT_EQ(rfc3339_error_text(Rfc3339Error::InvalidCharacters),
            "input contains invalid characters");
}

}  // namespace
}  // namespace tessaly
