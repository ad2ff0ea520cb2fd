/*
 * Table-driven tests for the UTF-8, white-space, Base64, hex and quoting helpers of
 * support/text.h. Each test walks an array of cases, compares each helper's result with the
 * expected value, and attaches hex_encode of the input so a failure on ill-formed bytes prints
 * readably. The codec test decodes from offset 0, checks the code point, the bytes consumed and
 * the validity, and then re-encodes each valid case with append_utf8. The tests share no state.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Expected answers for one input: whether is_valid_utf8 accepts it, and what utf8_lossy makes of
// it, each ill-formed piece becoming the three bytes of U+FFFD.
struct Utf8Case {
  std::string input;
  bool valid;
  std::string lossy;
};

struct CodecCase {
  std::string bytes;
  char32_t code_point;  // U+FFFD when not valid
  // Bytes decode_utf8 consumes from offset 0: for a full character its encoded size, for a byte
  // that cannot start or continue a sequence 1, and for a truncated but well-begun sequence the
  // length of that prefix.
  std::uint32_t length;
  bool valid;
};

TEST(TextTest, Utf8CodecAtEachLengthBoundaryAndOnIllFormedBytes) {
  constexpr char32_t r = 0xFFFD;
  const CodecCase cases[] = {
      // The first and last code point of each length, and those around the surrogates.
      {std::string(1, '\0'), 0x0, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC3\xA9x", 0xE9, 2, true},  // only the first character is decoded
      // Overlong forms of U+0000, U+007F, U+07FF and U+FFFF.
      {"\xC0\x80", r, 1, false},
      {"\xC1\xBF", r, 1, false},
      {"\xE0\x9F\xBF", r, 1, false},
      {"\xF0\x8F\xBF\xBF", r, 1, false},
      // Surrogates U+D800 and U+DFFF.
      {"\xED\xA0\x80", r, 1, false},
      {"\xED\xBF\xBF", r, 1, false},
      // Above U+10FFFF, and bytes that never start a sequence.
      {"\xF4\x90\x80\x80", r, 1, false},
      {"\xF5\x80\x80\x80", r, 1, false},
      {"\xFF", r, 1, false},
      {"\x80", r, 1, false},
      {"\xBF\x80", r, 1, false},
      // Truncated sequences: the maximal subpart is skipped as one.
      {"\xC2", r, 1, false},
      {"\xE2\x82", r, 2, false},
      {"\xF0\x9F\x98", r, 3, false},
      {"\xE2\x82"
       "A",
       r, 2, false},
      {"\xF0\x9F\x98\xC3\xA9", r, 3, false},
  };
  // Each case's bytes are decoded from offset 0 only, so later bytes such as the 'x' after
  // "\xC3\xA9" must not change the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(hex_encode(c.bytes));
    const Utf8Char decoded = decode_utf8(c.bytes, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(decoded.code_point),
              static_cast<std::uint32_t>(c.code_point));
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.valid, c.valid);
    // Only valid cases round-trip, and only their first `length` bytes: encoding U+00E9 must give
    // "\xC3\xA9" without the trailing 'x'.
    if (c.valid) {
      std::string encoded;
      append_utf8(encoded, c.code_point);
      EXPECT_EQ(encoded, c.bytes.substr(0, c.length));
    }
  }
  // Decoding starts at the given byte.
  EXPECT_EQ(decode_utf8("ab\xE2\x82\xAC", 2).code_point, U'\u20AC');
  // Bytes 1 + 2 + 3 + 4 = 10, one character of each encoded length, so the count is 4.
  EXPECT_EQ(count_code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

// Lossy conversion replaces per maximal subpart: "\xC0\xAF" gives two replacements because 0xC0
// can start no sequence, while "\xE2\x82" is a valid but unfinished prefix and gives one; in
// "\xF0\x9F\x98\xF0\x9F\x98\x80" the new lead byte ends the first prefix, which becomes one
// replacement followed by the complete character.
TEST(TextTest, Utf8ValidationAndLossyConversion) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                  // overlong '/'
      {"\xE0\x80\xAF", false, r + r + r},          // overlong, 3 bytes
      {"\xED\xA0\x80", false, r + r + r},          // surrogate U+D800
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", false, r},                      // truncated: one maximal subpart
      {"\xF0\x9F\x98", false, r},
      {"\xE2\x82"
       "A",
       false, r + "A"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", false, r + "\xF0\x9F\x98\x80"},
      {"\x80\x80", false, r + r},  // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << hex_encode(c.input);
    EXPECT_EQ(utf8_lossy(c.input), c.lossy) << hex_encode(c.input);
  }
}

// Trimming decodes UTF-8 and drops White_Space code points at both ends, including multi-byte ones
// such as U+3000, but keeps U+200B, which lacks that property.
TEST(TextTest, TrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\n", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},  // U+00A0, U+3000, U+2028
      {"\xC2\x85x\xE2\x80\xAF", "x"},              // U+0085, U+202F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // U+200B is not White_Space
      {" \r\n\v\f ", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(trim_unicode_whitespace(input), expected) << hex_encode(input);
  }
  // Blanks and tabs only.
  EXPECT_EQ(trim_blanks(" \ta b\t "), "a b");
  // trim_blanks strips only spaces and tabs, so a leading "\n" or trailing "\r" stops it and the
  // inner blanks stay.
  EXPECT_EQ(trim_blanks("\n x \r"), "\n x \r");
}

// Padding is mandatory and the decoder is strict: "Zg" lacks padding, "Zh==" and "Zm9=" leave
// nonzero bits after the last full byte, '-' is outside the standard alphabet, and padding may
// appear only at the very end.
TEST(TextTest, Base64RoundTripAndStrictDecoding) {
  const std::pair<std::string, std::string> encoded[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : encoded) {
    EXPECT_EQ(base64_encode(bytes), text);
    std::string out;
    ASSERT_TRUE(base64_decode(text, out)) << text;
    EXPECT_EQ(out, bytes);
  }
  for (const std::string bad :
       {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zh==", "Zm9=", "=Zm9", "Zg=a"}) {
    std::string out;
    EXPECT_FALSE(base64_decode(bad, out)) << bad;
  }
}

// Two lowercase digits per byte, NUL included, so four bytes give eight characters.
TEST(TextTest, Hex) { EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff"); }

TEST(TextTest, DebugQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a'b", R"("a'b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x80\xC2\xA0", R"("\u{80}\u{a0}")"},  // C1 control, no-break space
      {"\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},
      {"e\xCC\x81", R"("e\u{301}")"},  // combining acute accent
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(debug_quote(input), expected) << hex_encode(input);
  }
}

}  // namespace
}  // namespace tessaly
