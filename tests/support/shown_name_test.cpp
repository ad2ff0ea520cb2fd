#include "support/shown_name.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace tessaly {
namespace {

TEST(ShownNameTest, KeepsUsualNamesAndCutsLongOnesInTheMiddle) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 8, ""},
      {"/etc/c.yaml", 11, "/etc/c.yaml"},
      {"abcdefghij", 4, "ab[\u2026 6 bytes left out \u2026]ij"},
      {"abcdefghijk", 5, "ab[\u2026 7 bytes left out \u2026]jk"},
      // Cuts move off the middle of a character: "é" is two bytes, "€" three.
      {"a\u00e9\u00e9\u00e9\u20ac\u20ac", 8, "a\u00e9[\u2026 7 bytes left out \u2026]\u20ac"},
  };
  for (const auto& c : cases) {
    const std::string shown = shown_name(c.name, c.limit);
    EXPECT_EQ(shown, c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(shown)) << c.name;
  }
  const std::string huge = std::string(200000, 'x') + "/end.yaml";
  const std::string shown = shown_name("/start/" + huge);
  EXPECT_LE(shown.size(), k_shown_name_limit + 40);
  EXPECT_TRUE(shown.starts_with("/start/xx"));
  EXPECT_TRUE(shown.ends_with("xx/end.yaml"));
}

TEST(ShownTextTest, EscapesControlCharactersAndInvalidBytesKeepingOtherText) {
  struct Case {
    std::string text;
    std::string escaped;  // LineBreaks::Escaped
    std::string kept;     // LineBreaks::Kept
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"plain text \\ with a backslash", "plain text \\ with a backslash",
       "plain text \\ with a backslash"},
      // Line feed, carriage return, NUL, the tab kept.
      {"a\nb", "a\\nb", "a\nb"},
      {"a\r\nb", "a\\r\\nb", "a\\r\nb"},
      {std::string("a\0b", 3), "a\\0b", "a\\0b"},
      {"col\tumn", "col\tumn", "col\tumn"},
      // Other C0 characters and DEL; an escape sequence loses its ESC.
      {"\x01\x07\x08\x0b\x0c\x1f", "\\u{1}\\u{7}\\u{8}\\u{b}\\u{c}\\u{1f}",
       "\\u{1}\\u{7}\\u{8}\\u{b}\\u{c}\\u{1f}"},
      {"vm-1\n\x1b[2J", "vm-1\\n\\u{1b}[2J", "vm-1\n\\u{1b}[2J"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}", "\\u{1b}]0;title\\u{7}"},
      {"rm\x7f", "rm\\u{7f}", "rm\\u{7f}"},
      // C1 as UTF-8: U+0085 (next line), U+009B (CSI), U+0080 and U+009F; U+00A0 is no control.
      {"a\u0085b\u009b2J", "a\\u{85}b\\u{9b}2J", "a\\u{85}b\\u{9b}2J"},
      {"\u0080\u009f\u00a0", "\\u{80}\\u{9f}\u00a0", "\\u{80}\\u{9f}\u00a0"},
      // Bytes that are not UTF-8, one escape each: a lone C1 byte, a cut sequence, 0xFF.
      {"a\x9b"
       "2J",
       "a\\x9b2J", "a\\x9b2J"},
      {"\xe2\x9c", "\\xe2\\x9c", "\\xe2\\x9c"},
      {"x\xffy", "x\\xffy", "x\\xffy"},
      // Characters of several bytes stay as they are.
      {"\u2713 done \u2192 next \u2026 \u00e9\U0001F600",
       "\u2713 done \u2192 next \u2026 \u00e9\U0001F600",
       "\u2713 done \u2192 next \u2026 \u00e9\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(c.text), c.escaped) << c.text;
    EXPECT_EQ(shown_text(c.text, LineBreaks::Kept), c.kept) << c.text;
    EXPECT_TRUE(is_valid_utf8(shown_text(c.text))) << c.text;
    // One depth: escaping what is escaped changes nothing.
    EXPECT_EQ(shown_text(c.escaped), c.escaped) << c.text;
    EXPECT_EQ(shown_text(c.kept, LineBreaks::Kept), c.kept) << c.text;
  }
}

TEST(ShownTextTest, FormatArgumentsFromOutsideAreEscaped) {
  EXPECT_EQ(fmt::format("name {}!", OutsideText{"a\nb"}), "name a\\nb!");
  EXPECT_EQ(fmt::format("[{:>8}]", OutsideText{"\x1b"}), "[  \\u{1b}]");
  EXPECT_EQ(format_shown("{} {} {}", shown_arg(std::string("x\ny")), shown_arg(7),
                         shown_arg(ShownLines{"own\nlines"})),
            "x\\ny 7 own\nlines");
}

}  // namespace
}  // namespace tessaly
