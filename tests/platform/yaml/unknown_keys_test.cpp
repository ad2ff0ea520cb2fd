// Keys no field selects: each is noted once, with the keys above it where it is written and a
// close known key; entries set aside for a second stage and the keys of an untagged attempt that
// failed are not.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/yaml/aside.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"

namespace {

namespace yaml = tessaly::yaml;

struct UkFirst {
  std::string first;
};
struct UkSecond {
  std::string second;
};
using UkEither = std::variant<UkFirst, UkSecond>;

struct UkProbe {
  UkFirst one;
  std::vector<UkFirst> many;
  UkEither either;
  UkFirst aside;
};

}  // namespace

template <>
struct tessaly::yaml::Codec<UkFirst> : RecordCodec<UkFirst> {
  static constexpr std::string_view name = "struct First";
  static constexpr std::array fields{required<&UkFirst::first>("first")};
};

template <>
struct tessaly::yaml::Codec<UkSecond> : RecordCodec<UkSecond> {
  static constexpr std::string_view name = "struct Second";
  static constexpr std::array fields{required<&UkSecond::second>("second")};
};

// The first record that reads, tried on copies of the reading context.
template <>
struct tessaly::yaml::Codec<UkEither> {
  static Read<UkEither> read(Reader& reader, Node node) {
    return read_untagged<UkEither>(
        reader, node, "Either",
        [](Reader& r, Node n) -> Read<UkEither> {
          TRY_ASSIGN(UkFirst value, Codec<UkFirst>::read(r, n));
          return UkEither(std::move(value));
        },
        [](Reader& r, Node n) -> Read<UkEither> {
          TRY_ASSIGN(UkSecond value, Codec<UkSecond>::read(r, n));
          return UkEither(std::move(value));
        });
  }
};

// A record whose other entries are set aside for a second stage (which ignores them here).
struct UkAsideCodec {
  static yaml::Read<UkFirst> read(yaml::Reader& reader, yaml::Node node) {
    yaml::SetAside rest;
    return yaml::read_record(reader, node, yaml::Codec<UkFirst>::spec(), &rest);
  }
};

template <>
struct tessaly::yaml::Codec<UkProbe> : RecordCodec<UkProbe> {
  static constexpr std::string_view name = "struct Probe";
  static constexpr std::array fields{
      defaulted<&UkProbe::one, [] { return UkFirst{}; }>("one"),
      defaulted<&UkProbe::many, [] { return std::vector<UkFirst>(); }>("many"),
      defaulted<&UkProbe::either, [] { return UkEither(); }>("either"),
      defaulted<&UkProbe::aside, [] { return UkFirst{}; }, UkAsideCodec>("aside")};
};

namespace {

// "path key line:column suggestion" for each unknown key, or the reading error.
std::vector<std::string> unknown_of(std::string_view text) {
  std::vector<yaml::UnknownKey> unknown;
  yaml::ReadOptions options;
  options.unknown_keys = &unknown;
  const auto read = yaml::read_document<UkProbe>(
      text, [](yaml::Reader& r, yaml::Node n) { return yaml::Codec<UkProbe>::read(r, n); },
      options);
  if (!read) {
    return {read.error().text()};
  }
  std::vector<std::string> out;
  for (const auto& key : unknown) {
    out.push_back(fmt::format("{} {} {}:{} {}", key.path, key.key, key.mark.line + 1,
                              key.mark.column + 1, key.suggestion));
  }
  return out;
}

TEST(YamlUnknownKeys, NotedOnceWhereWritten) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    Lines expected;
  } cases[] = {
      {"one: {first: x}\n", {}},
      {"one: {first: x, frist: y}\nnoe: 1\n", {"one frist 1:17 first", ". noe 2:1 one"}},
      {"many:\n- {first: x}\n- first: y\n  other: 1\n", {"many[1] other 4:3 "}},
      // Read three times through aliases, named once at the anchored mapping.
      {"one: &a {first: x, extra: 1}\nmany: [*a, *a]\n", {"one extra 1:20 "}},
      // The first attempt skips `second` and `zz` before it fails; only the second one counts.
      {"either: {second: y, zz: 1}\n", {"either zz 1:21 "}},
      // Entries set aside are for the second stage to take.
      {"aside: {first: x, url: u}\n", {}},
      {"one: {first: x, typo: 1}\nmany: 5\n",
       {"many: invalid type: integer `5`, expected a sequence at line 2 column 7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_of(c.text), c.expected) << c.text;
  }
}

TEST(YamlUnknownKeys, ClosestName) {
  const std::array<std::string_view, 4> names{"worker_count", "master_count", "path", "email"};
  const struct {
    std::string_view name;
    std::string_view expected;
  } cases[] = {
      {"worker_cont", "worker_count"},  // one left out
      {"paht", "path"},                 // two swapped: one edit
      {"Path", "path"},
      {"emial", "email"},
      {"mstr_cnt", ""},  // four edits: more than one per three characters
      {"maser_cout", "master_count"},
      {"pth", "path"},
      {"x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaml::closest_name(c.name, names), c.expected) << c.name;
  }
}

}  // namespace
