// The quantity grammar and the normalisation of plain YAML numbers in `resources`.

#include <gtest/gtest.h>

#include "catalogue_cases.h"
#include "commons/executors/tasks/product/catalogue/quantity.h"

namespace {

using tessaly::catalogue::check_quantity;

// check_quantity returns nullopt for a valid quantity and otherwise a message naming the stage
// that refused it: the grammar, giving "quantity parsing failed", or the decimal value, giving
// "decimal parsing failed".
TEST(CatalogueQuantity, GrammarAcceptsAndRefuses) {
  // A sign, a suffix or both may stand without digits, so "Mi", "k", "+" and "E" pass; magnitudes
  // up to 79228162514264337593543950335 pass with leading zeros or fractional digits.
  for (const std::string_view text : {"43000m",
                                      "116Gi",
                                      "0Gi",
                                      "1.5",
                                      ".5",
                                      "5.",
                                      "1e3",
                                      "1e3Ki",
                                      "-1",
                                      "+2k",
                                      "--3",
                                      "Mi",
                                      "k",
                                      "+",
                                      "-",
                                      "E",
                                      "Ei",
                                      "1e-999999",
                                      "+-1",
                                      "79228162514264337593543950335",
                                      "-79228162514264337593543950335.999",
                                      "0000079228162514264337593543950335",
                                      "7.9e28",
                                      "0.00000000000000000000000000000000001"}) {
    EXPECT_EQ(check_quantity(text), std::nullopt) << text;
  }
  // Refused by the grammar: a suffix in another case or outside the grammar, a comma, surrounding
  // blanks, hex, a second point or exponent, and text after a suffix; 1E, 3E and 1Ei fail although
  // E and Ei alone pass.
  for (const std::string_view text : {"4GB", "4gi", "1,5", " 1", "1 ", "x", "1.2.3", "1e3e", "1E",
                                      "3E", "1Ei", ".", "1e", "0x10", "1Mi5"}) {
    EXPECT_EQ(check_quantity(text), "quantity parsing failed") << text;
  }
  // These fit the grammar but not the decimal range: NaN and infinity spellings, and anything
  // above 79228162514264337593543950335, such as 1e30 or those digits plus one; 7.9e28 is below
  // the bound and passes above.
  for (const std::string_view text :
       {"nan", "NaN", "Infinity", "-inf", "INFKi", "1e30", "79228162514264337593543950336",
        "7.9228162514264337593543950336e28", "1e999999999999999999999",
        "80000000000000000000000000000"}) {
    EXPECT_EQ(check_quantity(text), "decimal parsing failed") << text;
  }
}

// The cpu text is pasted as raw YAML, so it decides the YAML type: 2 is an integer, '1.50' a
// string, and an empty text gives no value at all.
std::string resources(std::string_view cpu) {
  return std::string(catalogue_cases::k_bundle_head) + "  resources: {cpu: " + std::string(cpu) +
         ", memory: 1Gi, storage: 1Gi}\n";
}

std::string cpu_is(std::string_view text) {
  return R"({"resources": {"cpu": ")" + std::string(text) +
         R"(", "memory": "1Gi", "storage": "1Gi"}})";
}

TEST(CatalogueQuantity, PlainNumbersAreNormalised) {
  constexpr std::string_view k_place = "bundles[0].resources.cpu: ";
  // Column 20 is where the cpu value starts: "  resources: {cpu: " is 19 characters long, so every
  // failing row reports the same place.
  const auto failure = [&](std::string_view message) {
    return std::string(k_place) + std::string(message) + " at line 7 column 20";
  };
  // Plain numbers become quantity text: 1.50 loses its trailing zero, hex and octal become decimal
  // (0x10 to 16, -0o17 to -15) and exponents are written out (1.5e-3 to 0.0015), while a quoted
  // '1.50' stays as written. An integer beyond 18446744073709551615 is a type error, a 50-digit
  // one is printed as a float that then fails the decimal check, and hex too wide for any integer
  // stays text and fails the grammar.
  catalogue_cases::expect_rows(
      {
          {resources("2"), cpu_is("2")},
          {resources("0.5"), cpu_is("0.5")},
          {resources("1.50"), cpu_is("1.5")},
          {resources("0x10"), cpu_is("16")},
          {resources("+5"), cpu_is("5")},
          {resources("-0o17"), cpu_is("-15")},
          {resources("1e3"), cpu_is("1000")},
          {resources(".5"), cpu_is("0.5")},
          {resources("500m"), cpu_is("500m")},
          {resources("'1.50'"), cpu_is("1.50")},
          {resources("-9223372036854775808"), cpu_is("-9223372036854775808")},
          {resources("18446744073709551615"), cpu_is("18446744073709551615")},
          {resources(".inf"),
           failure("invalid resources.cpu quantity 'inf': decimal parsing failed")},
          {resources("-.inf"),
           failure("invalid resources.cpu quantity '-inf': decimal parsing failed")},
          {resources(".nan"),
           failure("invalid resources.cpu quantity 'NaN': decimal parsing failed")},
          {resources("123456789012345678901234567890"),
           failure("invalid type: integer `123456789012345678901234567890`, expected Quantity")},
          {resources("-0x80000000000000000000000000000000"),
           failure("invalid type: integer `-170141183460469231731687303715884105728`, expected "
                   "Quantity")},
          {resources("12345678901234567890123456789012345678901234567890"),
           failure("invalid resources.cpu quantity "
                   "'12345678901234567000000000000000000000000000000000': decimal parsing failed")},
          {resources("1.5e-3"), cpu_is("0.0015")},
          {resources("-1e25"), cpu_is("-10000000000000000000000000")},
          {resources("0x1000000000000000000000000000000000"),
           failure("invalid resources.cpu quantity '0x1000000000000000000000000000000000': "
                   "quantity parsing failed")},
          {resources("4GB"),
           failure("invalid resources.cpu quantity '4GB': quantity parsing failed")},
          {resources("''"), failure("resources.cpu must not be empty")},
          {resources("true"), failure("invalid type: boolean `true`, expected Quantity")},
          {resources(""), failure("invalid type: unit value, expected Quantity")},
          {resources("[1]"), failure("invalid type: sequence, expected Quantity")},
      },
      catalogue_cases::first_bundle);
}

}  // namespace
