// Plain-scalar resolution and the direct reads of booleans, integers and optional values.

#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/read.h"
#include "platform/yaml/record.h"
#include "platform/yaml/scalar.h"

namespace yaml = tessaly::yaml;

namespace {

// Each plain text with the description the resolver gives it.
TEST(YamlScalars, ResolutionAndDescriptions) {
  // The cases pin the edge rules: "Null" resolves to the unit value but "nULL" stays a string;
  // "010" with a leading zero stays a string while "010.5" is a float; "0x1F" is 31 but the
  // upper-case prefix "0X1F" is not read as a number; and 18446744073709551616, one past the
  // largest 64-bit unsigned value, falls back to a string.
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"", "unit value"},
      {"~", "unit value"},
      {"Null", "unit value"},
      {"nULL", "string \"nULL\""},
      {"TRUE", "boolean `true`"},
      {"yes", "string \"yes\""},
      {"0", "integer `0`"},
      {"+5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"010", "string \"010\""},
      {"0x1F", "integer `31`"},
      {"0X1F", "string \"0X1F\""},
      {"-0x1f", "integer `-31`"},
      {"0x-1", "string \"0x-1\""},
      {"0o17", "integer `15`"},
      {"0b101", "integer `5`"},
      {"0b", "string \"0b\""},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "string \"18446744073709551616\""},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"010.5", "floating point `10.5`"},
      {".5", "floating point `0.5`"},
      {"1.", "floating point `1.0`"},
      {"1e5", "floating point `1e5`"},
      {"-1E-2", "floating point `-0.01`"},
      {"1e400", "string \"1e400\""},
      {"1e", "string \"1e\""},
      {".", "string \".\""},
      {".inf", "floating point `inf`"},
      {"-.Inf", "floating point `-inf`"},
      {".NaN", "floating point `NaN`"},
      {"-.nan", "string \"-.nan\""},
      {"inf", "string \"inf\""},
      {"0x1p3", "string \"0x1p3\""},
      {"1_000", "string \"1_000\""},
      {"a\tb", "string \"a\\tb\""},
  };
  for (const auto& c : cases) {
    // describe is given the original text as well, because a scalar that resolves to a string is
    // shown as its quoted source, with a tab escaped as \t.
    EXPECT_EQ(yaml::describe(yaml::resolve_plain(c.text), c.text), c.description)
        << "text: " << c.text;
  }
}

// `key: <value>` read by `read`; the value or the error text.
template <typename F>
std::string read_value(std::string_view value, F read) {
  // Wrapping the value after "key: " puts it at the sixth character, so every error below reports
  // column 6.
  const std::string text = "key: " + std::string(value) + "\n";
  const auto result = yaml::read_document<std::string>(
      text, [&](yaml::Reader& reader, yaml::Node root) -> yaml::Read<std::string> {
        // for_each_entry walks the node that reader.resolve returns, not root itself.
        TRY_ASSIGN(const yaml::Node map, reader.resolve(root));
        std::string out;
        TRY(reader.for_each_entry(map, [&](yaml::Node, yaml::Node node) -> yaml::Read<void> {
          // The frame holds the "key" path segment while the value is read, which is why each
          // error text below starts with "key: ".
          auto frame = reader.key("key");
          // On failure TRY_ASSIGN returns the error from the lambda, and that error is passed up
          // through for_each_entry and read_document.
          TRY_ASSIGN(out, read(reader, node));
          return {};
        }));
        return out;
      });
  // Returning the value or the error text as one string lets each case be checked with a single
  // comparison.
  return result ? *result : result.error().text();
}

TEST(YamlScalars, DirectReads) {
  // The hex form "0x24B" is 2*256 + 4*16 + 11 = 587. 70000 is above the u16 range and is reported
  // as an invalid value. -1 is reported as an invalid type. The quoted '22' is a string and is
  // rejected, while an explicit !!int tag makes a block scalar holding 22 read as a number.
  const auto u16 = [](yaml::Reader& r, yaml::Node n) -> yaml::Read<std::string> {
    TRY_ASSIGN(const std::uint16_t v, yaml::Codec<std::uint16_t>::read(r, n));
    return std::to_string(v);
  };
  // "True" is accepted, but the quoted 'true' is a string and is rejected. An explicit !!bool tag
  // on a block scalar is read as a boolean.
  const auto boolean = [](yaml::Reader& r, yaml::Node n) -> yaml::Read<std::string> {
    TRY_ASSIGN(const bool v, yaml::Codec<bool>::read(r, n));
    return v ? "yes" : "no";
  };
  // read_text keeps "~" and an empty value as texts rather than null, and a custom !x tag does not
  // stop a scalar from being read as text. A mapping is rejected.
  const auto text = [](yaml::Reader& r, yaml::Node n) { return yaml::read_text(r, n); };
  // A null tag on a quoted empty scalar still yields an empty text, and a non-null tag such as !x
  // keeps "~" as text.
  const auto optional = [](yaml::Reader& r, yaml::Node n) -> yaml::Read<std::string> {
    TRY_ASSIGN(const auto v, yaml::Codec<std::optional<std::string>>::read(r, n));
    // A present empty text prints as "some " with a trailing space, which is how the !!null ''
    // case tells an empty value from none.
    return v ? "some " + *v : "none";
  };
  // Each read_value call runs while the array is being built, so every case parses its own
  // document before any comparison is made.
  const struct {
    std::string got;
    std::string expected;
  } cases[] = {
      {read_value("587", u16), "587"},
      {read_value("0x24B", u16), "587"},
      {read_value("70000", u16),
       "key: invalid value: integer `70000`, expected u16 at line 1 column 6"},
      {read_value("-1", u16), "key: invalid type: integer `-1`, expected u16 at line 1 column 6"},
      {read_value("'22'", u16),
       "key: invalid type: string \"22\", expected u16 at line 1 column 6"},
      {read_value("!!int |-\n  22", u16), "22"},
      {read_value("True", boolean), "yes"},
      {read_value("'true'", boolean),
       "key: invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {read_value("!!bool |-\n  false", boolean), "no"},
      {read_value("~", text), "~"},
      {read_value("", text), ""},
      {read_value("!x 12", text), "12"},
      {read_value("{}", text), "key: invalid type: map, expected a string at line 1 column 6"},
      {read_value("~", optional), "none"},
      {read_value("", optional), "none"},
      {read_value("'null'", optional), "some null"},
      {read_value("!!null NULL", optional), "none"},
      {read_value("!!null ''", optional), "some "},
      {read_value("!x ~", optional), "some ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.expected);
  }
}

}  // namespace
