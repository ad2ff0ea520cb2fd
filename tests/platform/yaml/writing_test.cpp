// The emitter: texts that read back as themselves (direct, buffered, as keys), free-form values
// that round-trip, and the writing errors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "platform/yaml/buffer.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"
#include "platform/yaml/value.h"

namespace yaml = tessaly::yaml;

namespace {

// The texts would be misread if written plain: number, boolean and null shapes, line breaks with
// and without carriage returns, leading and trailing spaces, YAML indicator characters, document
// markers, multi-byte UTF-8 sequences and a control byte.
const std::vector<std::string> k_tricky_texts = {"",
                                                 "123",
                                                 "true",
                                                 "True",
                                                 "~",
                                                 "null",
                                                 "0x1F",
                                                 "0o7",
                                                 "+5",
                                                 "-5",
                                                 "010",
                                                 "1.5",
                                                 ".5",
                                                 "1e5",
                                                 "1e400",
                                                 ".inf",
                                                 "-.inf",
                                                 ".nan",
                                                 "99999999999999999999",
                                                 "a\nb",
                                                 "a\r\nb",
                                                 "a \nb",
                                                 "a\n",
                                                 "\n",
                                                 "  a\nb",
                                                 "a\rb",
                                                 "a\xE2\x80\xA8"
                                                 "b",
                                                 "\xC2\x85",
                                                 " lead",
                                                 "trail ",
                                                 "- x",
                                                 "k: v",
                                                 "#c",
                                                 "a #c",
                                                 "\xC3\xA9",
                                                 "\t",
                                                 "'",
                                                 "\"",
                                                 "---",
                                                 "...",
                                                 "[x",
                                                 "{",
                                                 "*a",
                                                 "&a",
                                                 "!t",
                                                 "%x",
                                                 "@x",
                                                 "`x",
                                                 "? x",
                                                 ": x",
                                                 "-",
                                                 "?",
                                                 ":",
                                                 "|",
                                                 ">",
                                                 "a\x01"
                                                 "b",
                                                 "\xEF\xBB\xBF"};

// {k: text, text: k} written and read back, directly and through a buffer.
TEST(YamlWriting, TrickyTextsReadBackAsThemselves) {
  // Each text is written both as a value and as a key, so the quoting decision is checked in both
  // positions.
  for (const std::string& text : k_tricky_texts) {
    yaml::Emitter out;
    out.begin_mapping();
    out.key("k");
    out.text(text);
    out.key(text);
    out.text("v");
    out.end_mapping();
    // Writing errors appear only here, at finish, and not at the individual calls.
    const auto written = out.finish();
    ASSERT_TRUE(written) << "text: " << tessaly::debug_quote(text) << " "
                         << written.error().chain();

    const auto direct = yaml::read_document<std::map<std::string, std::string>>(
        *written, [](yaml::Reader& r, yaml::Node n) {
          return yaml::Codec<std::map<std::string, std::string>>::read(r, n);
        });
    ASSERT_TRUE(direct) << "text: " << tessaly::debug_quote(text) << "\n" << *written;
    EXPECT_EQ(direct->at("k"), text) << *written;
    // Checks that the text also comes back unchanged as a key.
    EXPECT_EQ(direct->count(text), 1U) << *written;

    // The second read first copies the node into a Buffered value and decodes from that copy. It
    // must give the same text, although only the value under "k" is compared here.
    const auto buffered = yaml::read_document<std::map<std::string, std::string>>(
        *written,
        [](yaml::Reader& r, yaml::Node n) -> yaml::Read<std::map<std::string, std::string>> {
          TRY_ASSIGN(const yaml::Buffered value, yaml::buffer_node(r, n));
          return yaml::Codec<std::map<std::string, std::string>>::read(value);
        });
    ASSERT_TRUE(buffered) << "text: " << tessaly::debug_quote(text) << "\n"
                          << *written << buffered.error().text();
    EXPECT_EQ(buffered->at("k"), text) << *written;
  }
}

// The expected outputs show the chosen style. Empty and number-shaped texts get single quotes.
// Ordinary text stays plain. Multi-line text without a trailing newline becomes a literal block
// with the "|-" indicator. A leading "- " forces quotes. A carriage-return line break falls back
// to double quotes with escapes.
TEST(YamlWriting, QuotingDecision) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"", "k: ''\n"},
      {"123", "k: '123'\n"},
      {"1e400", "k: '1e400'\n"},
      {"plain text", "k: plain text\n"},
      {"a\nb", "k: |-\n  a\n  b\n"},
      {"- x", "k: '- x'\n"},
      {"a\r\nb", "k: \"a\\r\\nb\"\n"},
  };
  for (const auto& c : cases) {
    yaml::Emitter out;
    out.begin_mapping();
    out.key("k");
    out.text(c.text);
    out.end_mapping();
    EXPECT_EQ(out.finish().value(), c.written) << tessaly::debug_quote(c.text);
  }
}

// A text that any YAML 1.1 or 1.2 reader would take for a number is quoted for every reader: ours
// reads "0123" as a text, YAML 1.1 readers (kubectl's) as the octal 83. Texts that only start
// with digits stay plain.
TEST(YamlWriting, NumberShapedTextsAreQuotedForEveryReader) {
  // A quoted case must be single-quoted in both reader modes. An unquoted case must stay plain for
  // Yaml12 and only has to read back in AlsoYaml11 mode.
  const struct {
    std::string text;
    bool quoted;
  } cases[] = {
      {"0123", true},      {"0", true},    {"123", true},    {"0x1F", true},      {"1e3", true},
      {"0o17", true},      {"+1", true},   {"1_000", true},  {".5", true},        {"09", true},
      {"-012", true},      {"0_7", true},  {"1:20", true},   {"1.", true},        {"1._5", true},
      {"1E+5", true},      {"0X1f", true}, {"0b101", true},  {"0x1p-2", true},    {"+inf", true},
      {"-Infinity", true}, {".NaN", true}, {"1.0.0", false}, {"10.0.0.1", false}, {"1a", false},
      {"0x", false},       {"1e", false},  {"1:60", false},  {"._5", false},      {"v0123", false},
      {"0123 x", false},   {"inf", false},
  };
  for (const auto& c : cases) {
    for (const yaml::PlainTexts readers :
         {yaml::PlainTexts::Yaml12, yaml::PlainTexts::AlsoYaml11}) {
      yaml::Emitter out(readers);
      out.begin_mapping();
      out.key("k");
      out.text(c.text);
      out.end_mapping();
      const std::string written = out.finish().value();
      // An unquoted case is not compared in AlsoYaml11 mode, because that mode may quote further
      // texts.
      if (readers == yaml::PlainTexts::Yaml12 || c.quoted) {
        EXPECT_EQ(written, c.quoted ? "k: '" + c.text + "'\n" : "k: " + c.text + "\n") << c.text;
      }
      // Whatever was written must read back as the same text through our reader in both modes.
      const auto back = yaml::from_yaml<std::map<std::string, std::string>>(written);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->at("k"), c.text);
    }
  }
}

// For YAML 1.1 readers more texts are quoted; ours reads them back either way.
TEST(YamlWriting, QuotingForYaml11Readers) {
  // The flag is only checked in AlsoYaml11 mode. In Yaml12 mode these texts may stay plain, and
  // they must read back unchanged in both modes.
  const struct {
    std::string text;
    bool quoted_for_yaml11;
  } cases[] = {
      {"yes", true},   {"No", true},    {"on", true},         {"OFF", true},  {"y", true},
      {"n", true},     {"012", true},   {"1_000", true},      {"1:20", true}, {"-.5", true},
      {".Inf", true},  {"0b101", true}, {"2001-12-14", true}, {"<<", true},   {"=", true},
      {"yes!", false}, {"none", false}, {"v1", false},        {"a.b", false}, {"name-1", false},
  };
  for (const auto& c : cases) {
    for (const yaml::PlainTexts readers :
         {yaml::PlainTexts::Yaml12, yaml::PlainTexts::AlsoYaml11}) {
      yaml::Emitter out(readers);
      // A lone scalar is written as the whole document, so a quote is detected by a leading single
      // quote.
      out.text(c.text);
      const std::string written = out.finish().value();
      const bool quoted = written.starts_with('\'');
      if (readers == yaml::PlainTexts::AlsoYaml11) {
        EXPECT_EQ(quoted, c.quoted_for_yaml11) << c.text;
      }
      const auto back = yaml::from_yaml<std::string>(written);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(*back, c.text);
    }
  }
}

// The expected text shows these layouts: block sequence items at the same indentation as their
// key, an empty sequence as "[]", a null as "null", the tag right after its key, and a flow
// mapping on one line.
TEST(YamlWriting, StructureAndStyles) {
  yaml::Emitter out;
  out.begin_mapping();
  out.key("steps");
  out.begin_sequence();
  out.text("vm");
  out.end_sequence();
  out.key("empty");
  out.begin_sequence();
  out.end_sequence();
  out.key("none");
  out.null();
  out.key("auth");
  // The tag passed to begin_mapping is written after the key, and the mapping's entries are
  // indented under it.
  out.begin_mapping("!KubeconfigFile");
  out.key("path");
  out.path("/p");
  out.end_mapping();
  out.key("flags");
  // Passing {} means no tag, and Flow puts the entries inside braces.
  out.begin_mapping({}, yaml::CollectionStyle::Flow);
  out.key("on");
  out.boolean(true);
  out.key("port");
  out.unsigned_integer(587);
  out.end_mapping();
  out.key("forced");
  // Forcing Plain style skips the quoting decision, so "123" is written bare even though text()
  // would quote it.
  out.scalar("123", yaml::ScalarStyle::Plain);
  out.end_mapping();
  EXPECT_EQ(out.finish().value(),
            "steps:\n- vm\nempty: []\nnone: null\nauth: !KubeconfigFile\n  path: /p\n"
            "flags: {on: true, port: 587}\nforced: 123\n");
}

// The document covers tags on a mapping and on a scalar, a sequence used as a key with a tagged
// empty value, floats at their extremes including negative zero and NaN, and the largest unsigned
// and smallest signed 64-bit integers.
TEST(YamlWriting, FreeFormValuesRoundTrip) {
  const std::string text =
      "a: !t {x: [1, -2, 1.0, 1e100, 5e-324, -0.0, .inf, -.inf, .nan]}\n"
      "b: !s text\n"
      "c: [~, true, '123', \"multi\\nline\", \xC3\xA9]\n"
      "? [k]\n"
      ": !e\n"
      "1: 18446744073709551615\n"
      "z: -9223372036854775808\n";
  const auto read = [](const std::string& t) {
    return yaml::read_document<yaml::YamlValue>(t, yaml::read_yaml_value);
  };
  const auto first = read(text);
  ASSERT_TRUE(first) << first.error().text();
  yaml::Emitter out;
  out.value(*first);
  const std::string written = out.finish().value();
  // Reading the written text must produce a value equal to the first read.
  const auto second = read(written);
  ASSERT_TRUE(second) << written;
  EXPECT_EQ(*first, *second) << written;
  yaml::Emitter again;
  // Writing the re-read value must reproduce the same text, so the output is stable after one
  // round trip.
  again.value(*second);
  EXPECT_EQ(again.finish().value(), written);
  const yaml::YamlValue* a = first->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->as_tagged(), nullptr);
  EXPECT_EQ(a->as_tagged()->tag, "!t");
  // Floats keep a form that still reads as a float, for example 1.0 keeps its fraction so it is
  // not read as an integer. The text "123" stays quoted so it is not read as a number.
  for (const char* number : {"- 1.0\n", "- 1e100\n", "- 5e-324\n", "- -0.0\n", "- .inf\n",
                             "- -.inf\n", "- .nan\n", "- '123'\n"}) {
    EXPECT_NE(written.find(number), std::string::npos) << number << " in\n" << written;
  }
}

TEST(YamlWriting, JsonKeysInByteOrder) {
  const auto json = yaml::read_document<nlohmann::json>(
      "b: 1\nB: [x, 1.5, .inf]\na: {d: ~, c: 2}\n", yaml::read_json_value);
  ASSERT_TRUE(json);
  yaml::Emitter out;
  out.json(*json);
  // Keys come out in byte order, so "B" (0x42) precedes "a" (0x61) and "b", and c precedes d
  // inside the nested map. Both ~ and .inf are written as null.
  EXPECT_EQ(out.finish().value(), "B:\n- x\n- 1.5\n- null\na:\n  c: 2\n  d: null\nb: 1\n");
}

TEST(YamlWriting, Failures) {
  {
    yaml::Emitter out;
    out.begin_mapping();
    out.key("settings");
    out.begin_mapping();
    out.key("name");
    out.text("a\xFF");
    out.end_mapping();
    out.end_mapping();
    const auto written = out.finish();
    ASSERT_FALSE(written);
    // The error names the dotted key path of the bad text.
    EXPECT_EQ(written.error().chain(), "text contains invalid UTF-8 characters at 'settings.name'");
  }
  {
    yaml::Emitter out;
    out.begin_sequence();
    out.path("\xC3");
    out.end_sequence();
    // A value inside a sequence under no key reports no location.
    EXPECT_EQ(out.finish().error().chain(), "path contains invalid UTF-8 characters");
  }
  {
    yaml::YamlValue deep = yaml::YamlValue::null();
    // Nesting 200 sequences is enough to exceed the emitter's recursion limit, and the failure is
    // reported at finish.
    for (int i = 0; i < 200; ++i) {
      deep = yaml::YamlValue::sequence({std::move(deep)});
    }
    yaml::Emitter out;
    out.value(deep);
    EXPECT_EQ(out.finish().error().chain(), "recursion limit exceeded");
  }
}

}  // namespace
