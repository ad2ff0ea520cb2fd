#pragma once
// Free-form values: YamlValue (any YAML node: mappings in document order, local tags kept) and
// JSON-like values (nlohmann::json: objects in byte order of keys, no tags).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/yaml/reader.h"

namespace tessaly::yaml {

class YamlValue;

// A value carrying a local tag (copied deeply).
struct TaggedValue {
  TaggedValue(std::string tag_text, YamlValue inner);
  TaggedValue(const TaggedValue& other);
  TaggedValue& operator=(const TaggedValue& other);
  TaggedValue(TaggedValue&&) noexcept = default;
  TaggedValue& operator=(TaggedValue&&) noexcept = default;
  ~TaggedValue();

  std::string tag;  // with its leading "!"
  std::unique_ptr<YamlValue> value;
  friend bool operator==(const TaggedValue& a, const TaggedValue& b);
};

class YamlValue {
 public:
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using Sequence = std::vector<YamlValue>;
  using Mapping = std::vector<std::pair<YamlValue, YamlValue>>;
  using Tagged = TaggedValue;

  YamlValue() = default;

  static YamlValue null() { return YamlValue(); }
  static YamlValue boolean(bool value) { return YamlValue(Data(value)); }
  static YamlValue integer(std::int64_t value);
  static YamlValue unsigned_integer(std::uint64_t value) { return YamlValue(Data(value)); }
  static YamlValue floating(double value) { return YamlValue(Data(value)); }
  static YamlValue text(std::string value) { return YamlValue(Data(std::move(value))); }
  static YamlValue sequence(Sequence items) { return YamlValue(Data(std::move(items))); }
  static YamlValue mapping(Mapping entries) { return YamlValue(Data(std::move(entries))); }
  static YamlValue tagged(std::string tag, YamlValue value);

  bool is_null() const { return std::holds_alternative<Null>(m_data); }
  const bool* as_bool() const { return std::get_if<bool>(&m_data); }
  // Non-negative integers are held unsigned, negative ones signed.
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&m_data); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&m_data); }
  const double* as_float() const { return std::get_if<double>(&m_data); }
  const std::string* as_text() const { return std::get_if<std::string>(&m_data); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&m_data); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&m_data); }
  const Tagged* as_tagged() const { return std::get_if<Tagged>(&m_data); }
  Sequence* as_sequence() { return std::get_if<Sequence>(&m_data); }
  Mapping* as_mapping() { return std::get_if<Mapping>(&m_data); }

  // The value of the first entry whose key is the text `key`, or null.
  const YamlValue* find(std::string_view key) const;
  std::size_t hash() const;

  // Equal by value and tag; NaN equals NaN so that keys compare sanely.
  friend bool operator==(const YamlValue& a, const YamlValue& b);

 private:
  using Data = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Sequence,
                            Mapping, Tagged>;
  explicit YamlValue(Data data) : m_data(std::move(data)) {}
  Data m_data;
};

// Reads any node as a YamlValue (depth counted; duplicate keys refused: "duplicate entry with
// key \"a\"", "with key `true`", "with key 1", "with null key", "in YAML map").
Read<YamlValue> read_yaml_value(Reader& reader, Node node);

// Reads a node as JSON: scalars resolved, infinities and NaN as null, a local tag refused
// ("invalid type: enum, expected any valid JSON value"), a collection key refused ("a string
// key"), an integer beyond 64 bits "JSON number out of range"; a later duplicate key wins.
Read<nlohmann::json> read_json_value(Reader& reader, Node node);

template <typename T>
struct Codec;
template <>
struct Codec<YamlValue> {
  static Read<YamlValue> read(Reader& reader, Node node) { return read_yaml_value(reader, node); }
};
template <>
struct Codec<nlohmann::json> {
  static Read<nlohmann::json> read(Reader& reader, Node node) {
    return read_json_value(reader, node);
  }
};

}  // namespace tessaly::yaml
