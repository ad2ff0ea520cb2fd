// Records that keep the keys they do not know, and readers that never show a scalar's text.

#include <gtest/gtest.h>

#include "platform/yaml/read.h"
#include "platform/yaml/record.h"

namespace {

// kept receives every key the record does not name, in input order.
struct KeptKeysProbe {
  std::string name;
  tessaly::yaml::YamlValue::Mapping kept;
  friend bool operator==(const KeptKeysProbe&, const KeptKeysProbe&) = default;
};

}  // namespace

template <>
struct tessaly::yaml::Codec<KeptKeysProbe> : tessaly::yaml::RecordCodec<KeptKeysProbe> {
  static constexpr std::string_view name = "struct Probe";
  static constexpr std::array fields{required<&KeptKeysProbe::name>("name")};
  // Points the record codec at the member that stores unknown keys.
  static constexpr auto kept = &KeptKeysProbe::kept;
};

namespace {

namespace yaml = tessaly::yaml;

TEST(YamlKeptKeys, UnknownKeysComeBackAfterTheFieldsInOrder) {
  // z, a and the tagged key !t k are kept. Writing puts the fields first, then the kept keys in
  // input order, with ~ written as null.
  const auto probe =
      yaml::from_yaml<KeptKeysProbe>("z: 1\nname: n\na: {b: [1, '2']}\n!t k: ~\n").value();
  EXPECT_EQ(probe.name, "n");
  ASSERT_EQ(probe.kept.size(), 3u);
  yaml::Emitter out;
  yaml::Codec<KeptKeysProbe>::write(out, probe);
  const std::string written = out.finish().value();
  EXPECT_EQ(written, "name: n\nz: 1\na:\n  b:\n  - 1\n  - '2'\n!t k: null\n");
  EXPECT_EQ(yaml::from_yaml<KeptKeysProbe>(written).value(), probe);

  // Kept keys still take part in duplicate checks, so a repeated unknown key fails.
  const auto twice = yaml::from_yaml<KeptKeysProbe>("name: n\nx: 1\nx: 2\n");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "duplicate field `x`");
}

TEST(YamlKeptKeys, ReaderCanNameValuesByKindOnly) {
  EXPECT_EQ(yaml::from_yaml<KeptKeysProbe>("secret-text").error().text(),
            "invalid type: string \"secret-text\", expected struct Probe");
  // Shown::Kind leaves the scalar's text out of the message and keeps only its kind.
  EXPECT_EQ(
      yaml::from_yaml<KeptKeysProbe>("secret-text", yaml::ReadOptions{.shown = yaml::Shown::Kind})
          .error()
          .text(),
      "invalid type: string, expected struct Probe");
}

}  // namespace
