// Entries set aside by a record read, the untagged choice over them, the "YAML text" test and
// text maps whose repeated keys replace.

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "platform/yaml/aside.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"

namespace {

namespace yaml = tessaly::yaml;

struct AsideProbe {
  std::string name;
  std::variant<std::string, int> place;  // "a: text" (a text), else "b: text" (its length)
};

constexpr std::array k_aside_probe_fields{yaml::required<&AsideProbe::name>("name")};

yaml::Read<std::string> text_once(yaml::Reader& reader, const yaml::SetAside& rest,
                                  std::string_view key) {
  const auto value = yaml::entry_once(reader, rest, key);
  if (!value) {
    return yaml::fail("absent or repeated");
  }
  return yaml::read_yaml_text(reader, *value);
}

// "name=n place=a:x", or the reading error's full text.
std::string read_aside_probe(std::string_view text) {
  const auto read = yaml::read_document<AsideProbe>(
      text, [](yaml::Reader& reader, yaml::Node node) -> yaml::Read<AsideProbe> {
        yaml::SetAside rest;
        TRY_ASSIGN(AsideProbe probe,
                   yaml::read_record(
                       reader, node,
                       yaml::RecordSpec<AsideProbe>{"struct Probe", k_aside_probe_fields}, &rest));
        using Place = std::variant<std::string, int>;
        TRY_ASSIGN(probe.place,
                   yaml::read_untagged_rest<Place>(
                       reader, node, rest, "Place",
                       [](yaml::Reader& r, const yaml::SetAside& entries) -> yaml::Read<Place> {
                         TRY_ASSIGN(std::string a, text_once(r, entries, "a"));
                         return Place(std::move(a));
                       },
                       [](yaml::Reader& r, const yaml::SetAside& entries) -> yaml::Read<Place> {
                         TRY_ASSIGN(std::string b, text_once(r, entries, "b"));
                         return Place(static_cast<int>(b.size()));
                       }));
        return probe;
      });
  if (!read) {
    return read.error().text();
  }
  const std::string place = std::holds_alternative<std::string>(read->place)
                                ? "a:" + std::get<std::string>(read->place)
                                : "b:" + std::to_string(std::get<int>(read->place));
  return "name=" + read->name + " place=" + place;
}

TEST(YamlAside, ChoiceOverTheEntriesNoFieldTakes) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"name: n\na: x\n", "name=n place=a:x"},
      {"b: xyz\nname: n\n", "name=n place=b:3"},
      // The first variant that reads wins; a bad first variant does not block the second.
      {"name: n\nb: xy\na: x\n", "name=n place=a:x"},
      {"name: n\na: [1]\nb: xy\n", "name=n place=b:2"},
      // A key given twice fails its variant only; other keys are ignored.
      {"name: n\na: x\na: y\nb: q\nzz: {deep: [1]}\n", "name=n place=b:1"},
      // The YAML text test: quoted, block or plain read as a string; not null, bool or number.
      {"name: n\na: '123'\n", "name=n place=a:123"},
      {"name: n\na: !!str 12\n", "name=n place=a:12"},
      {"name: n\na: |\n  l\n", "name=n place=a:l\n"},
      {"name: n\na: 123\n", "data did not match any variant of untagged enum Place"},
      {"x: 0\nname: n\na: ~\nb: true\n", "data did not match any variant of untagged enum Place"},
      {"name: n\na: 1e3\nb: 99999999999999999999999\n",
       "data did not match any variant of untagged enum Place"},
      {"name: n\na: x\na: y\n", "data did not match any variant of untagged enum Place"},
      // The record's own errors come first.
      {"a: x\n", "missing field `name`"},
      {"name: n\nname: m\na: x\n", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_aside_probe(c.text), c.expected) << c.text;
  }
}

TEST(YamlAside, YamlTextNamesWhatItFound) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"'~'", "~"},
      {"\"1.5\"", "1.5"},
      {"plain words", "plain words"},
      {"0x1F", "invalid type: integer `31`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"[a]", "invalid type: sequence, expected a string"},
      {"!local x", "invalid type: enum, expected a string"},
  };
  for (const auto& c : cases) {
    const auto read = yaml::read_document<std::string>(c.text, &yaml::read_yaml_text);
    EXPECT_EQ(read ? *read : read.error().text(), c.expected) << c.text;
  }
}

TEST(YamlAside, TextMapKeepsTheLastOfRepeatedKeys) {
  const auto map = yaml::from_yaml<std::map<std::string, std::string>>("b: 1\na: x\nb: true\n");
  ASSERT_TRUE(map) << map.error().text();
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "x"}, {"b", "true"}}));
}

}  // namespace
