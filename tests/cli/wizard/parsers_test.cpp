/*
 * The prompt parsers are checked on their own, with no terminal involved. parse_u16 and
 * parse_count get the same texts. Only decimal digits pass, leading zeros included; a sign, a
 * space, any other character or an empty text gives "is not a whole number". A value above the
 * type's maximum gives "is too large" with that maximum. parse_bool accepts exactly "true" and
 * "false".
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/prompts.h"

namespace tessaly::cli::wizard {
namespace {

template <typename T>
std::string outcome(const Result<T>& result) {
  // A success prints as its number, so "0065535" comes back as "65535".
  return result ? std::to_string(*result) : result.error().chain();
}

TEST(PromptParsers, AcceptDigitsOnlyWithinTheRange) {
  struct Case {
    std::string_view text;
    std::string u16;
    std::string count;
  };
  // "70000" is too large only for u16, and 18446744073709551616 (2^64) is too large for both
  // types. With a trailing x, even an oversized run of digits is reported as not a whole number.
  const std::vector<Case> cases = {
      {"22", "22", "22"},
      {"0065535", "65535", "65535"},
      {"70000", "'70000' is too large (at most 65535)", "70000"},
      {"18446744073709551616", "'18446744073709551616' is too large (at most 65535)",
       "'18446744073709551616' is too large (at most 18446744073709551615)"},
      {"22abc", "'22abc' is not a whole number", "'22abc' is not a whole number"},
      {"99999999999999999999x", "'99999999999999999999x' is not a whole number",
       "'99999999999999999999x' is not a whole number"},
      {"+1", "'+1' is not a whole number", "'+1' is not a whole number"},
      {"-1", "'-1' is not a whole number", "'-1' is not a whole number"},
      {" 1", "' 1' is not a whole number", "' 1' is not a whole number"},
      {"", "'' is not a whole number", "'' is not a whole number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_u16(c.text)), c.u16) << c.text;
    EXPECT_EQ(outcome(parse_count(c.text)), c.count) << c.text;
  }
}

TEST(PromptParsers, TrueFalseIsExact) {
  EXPECT_EQ(parse_bool("true"), true);
  EXPECT_EQ(parse_bool("false"), false);
  for (const std::string_view text : {"True", "yes", " true", "false ", "1", ""}) {
    const auto parsed = parse_bool(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().chain(), "provided string was not `true` or `false`");
  }
}

}  // namespace
}  // namespace tessaly::cli::wizard
