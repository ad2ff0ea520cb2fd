// Limits on hostile input: nesting depth, alias expansions, deep text that would exhaust a
// recursive reader's stack; and the reading options other users need.

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

namespace yaml = tessaly::yaml;

using fixture::k_settings;

// Gives depth levels of empty flow sequences: nested(2) is [[]], and nested(0) is empty.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Root mapping and `products` take two levels; the values' collections the rest.
TEST(YamlLimits, DepthInsideJsonValues) {
  const std::string prefix = k_settings + "products:\n  bundles_to_install: []\n  values: ";
  // The two levels above plus 126 gives 128, which reads; 127 gives 129, which fails.
  EXPECT_EQ(fixture::error_text(prefix + nested(126) + "\n"), "ok");

  // One [0] for each sequence entered before the failing one, so there are 126 segments.
  std::string path = "products.values";
  for (int i = 0; i < 126; ++i) {
    path += "[0]";
  }
  const std::size_t column = std::string("  values: ").size() + 126 + 1;
  EXPECT_EQ(fixture::error_text(prefix + nested(127) + "\n"),
            path + ": recursion limit exceeded at line 6 column " + std::to_string(column));
}

TEST(YamlLimits, HostileNesting) {
  const std::string deep(1000000, '[');
  // The root codec refuses the first sequence before depth matters, so the million unclosed
  // brackets never get deep.
  EXPECT_EQ(fixture::error_text(deep), "invalid type: sequence, expected struct Config");
  const std::string under_values =
      fixture::error_text(k_settings + "products: {bundles_to_install: [], values: " + deep);
  EXPECT_NE(under_values.find("recursion limit exceeded"), std::string::npos) << under_values;
  // Under an unknown key the value is skipped: 1000 levels pass, and 2000 fail with no path in the
  // message. Column 1033 is the 1024th '[' after the nine characters of 'skipped: '.
  EXPECT_EQ(fixture::error_text(k_settings + "skipped: " + nested(1000) + "\n"), "ok");
  EXPECT_EQ(fixture::error_text(k_settings + "skipped: " + nested(2000) + "\n"),
            "recursion limit exceeded at line 4 column 1033");
  // The alias names the sequence it sits in, so reading it recurses until the depth limit stops
  // it.
  const std::string self_alias = fixture::error_text(k_settings + "  custom_values: &a [*a]\n");
  EXPECT_NE(self_alias.find("recursion limit exceeded"), std::string::npos) << self_alias;
}

// x0 holds nine scalars and each later xi holds nine aliases of the one before, so *a7 stands for
// 9^8 = 43,046,721 scalars.
std::string alias_bomb(const std::string& key) {
  std::string text = k_settings + "x0: &a0 [a, a, a, a, a, a, a, a, a]\n";
  for (int i = 1; i < 8; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    text += "x" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev + ", " + prev +
            ", " + prev + ", " + prev + ", " + prev + ", " + prev + ", " + prev + ", " + prev +
            ", " + prev + "]\n";
  }
  return text + key + "*a7\n";
}

TEST(YamlLimits, AliasExpansions) {
  // Under an unknown key the bomb reads without reaching the limit.
  EXPECT_EQ(fixture::error_text(alias_bomb("unknown: ")), "ok");
  const std::string bomb =
      fixture::error_text(alias_bomb("products:\n  bundles_to_install: []\n  values: "));
  EXPECT_NE(bomb.find("repetition limit exceeded"), std::string::npos) << bomb;
  // The error begins with the path of the value where expansion stopped.
  EXPECT_EQ(bomb.rfind("products.values", 0), 0U) << bomb;

  const auto root =
      fixture::read_root("s: &s {name: a, env: b, global: {hostname: h}}\nsettings: *s\n");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->settings.global->hostname, "h");
}

// Options for readers other than the configuration.
struct Meta {
  std::string id;
  std::optional<std::string> note;
};

}  // namespace

template <>
struct yaml::Codec<Meta> : yaml::RecordCodec<Meta> {
  static constexpr std::string_view name = "struct Meta";
  static constexpr std::array fields{yaml::required<&Meta::id>("id"),
                                     yaml::optional<&Meta::note>("note")};
  // Unknown keys are an error here, whereas Root skips them.
  static constexpr yaml::UnknownKeys unknown = yaml::UnknownKeys::Refuse;
};

namespace {

std::string meta_error(std::string_view text, yaml::ReadOptions options) {
  const auto meta = yaml::from_yaml<Meta>(text, options);
  return meta ? "ok" : meta.error().text();
}

TEST(YamlOptions, EmptyStreamAndUnknownKeys) {
  // With EmptyStream::Error, an empty or comment-only text fails outright. With default options it
  // reads as an empty mapping and reports the first missing field.
  const yaml::ReadOptions strict{yaml::EmptyStream::Error};
  EXPECT_EQ(meta_error("", strict), "EOF while parsing a value");
  EXPECT_EQ(meta_error("# only\n", strict), "EOF while parsing a value");
  EXPECT_EQ(meta_error("", {}), "missing field `id`");
  EXPECT_EQ(meta_error("id: x\nextra: 1\n", strict),
            "unknown field `extra`, expected `id` or `note` at line 2 column 1");
  EXPECT_EQ(meta_error("id: x\n", strict), "ok");
}

TEST(YamlOptions, AllDocuments) {
  // Each document is read separately. No documents gives an empty vector, and a syntax error in
  // any document fails the whole call.
  const auto docs = yaml::all_from_yaml<Meta>("id: a\n---\nid: b\n");
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 2U);
  EXPECT_EQ((*docs)[1].id, "b");
  const auto none = yaml::all_from_yaml<Meta>("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const auto bad = yaml::all_from_yaml<Meta>("id: a\n---\nid: \"b\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "found unexpected end of stream at line 4 column 1, while scanning a quoted scalar at "
            "line 3 column 5");
}

TEST(YamlOptions, UntaggedChoice) {
  const auto read = [](std::string_view text) -> std::string {
    const auto value =
        yaml::read_document<std::string>(text, [](yaml::Reader& reader, yaml::Node node) {
          // The alternatives are tried in order and the first success wins: 22 reads as a port,
          // while [a] fails the port reader and then reads as a list.
          return yaml::read_untagged<std::string>(
              reader, node, "NodeAuthentication",
              [](yaml::Reader& r, yaml::Node n) -> yaml::Read<std::string> {
                TRY_ASSIGN(const std::uint64_t port, yaml::read_unsigned(r, n, 65535, "u16"));
                return "port " + std::to_string(port);
              },
              [](yaml::Reader& r, yaml::Node n) -> yaml::Read<std::string> {
                // Follows an alias first, so an aliased sequence also counts as a list.
                TRY_ASSIGN(const yaml::Node resolved, r.resolve(n));
                if (!r.is_sequence(resolved)) {
                  return yaml::fail("not a list");
                }
                return std::string("list");
              });
        });
    return value ? *value : value.error().text();
  };
  EXPECT_EQ(read("22"), "port 22");
  EXPECT_EQ(read("[a]"), "list");
  EXPECT_EQ(read("x: y"), "data did not match any variant of untagged enum NodeAuthentication");
  EXPECT_EQ(
      read("\n\n'22'"),
      "data did not match any variant of untagged enum NodeAuthentication at line 3 column 1");
}

}  // namespace
