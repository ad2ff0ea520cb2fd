#include "platform/yaml/value.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <unordered_map>

#include "platform/yaml/scalar.h"

namespace tessaly::yaml {

TaggedValue::TaggedValue(std::string tag_text, YamlValue inner)
    : tag(std::move(tag_text)), value(std::make_unique<YamlValue>(std::move(inner))) {}
TaggedValue::TaggedValue(const TaggedValue& other)
    : tag(other.tag), value(std::make_unique<YamlValue>(*other.value)) {}
TaggedValue& TaggedValue::operator=(const TaggedValue& other) {
  if (this != &other) {
    tag = other.tag;
    value = std::make_unique<YamlValue>(*other.value);
  }
  return *this;
}
TaggedValue::~TaggedValue() = default;

YamlValue YamlValue::integer(std::int64_t value) {
  if (value >= 0) {
    return YamlValue(Data(static_cast<std::uint64_t>(value)));
  }
  return YamlValue(Data(value));
}

YamlValue YamlValue::tagged(std::string tag, YamlValue value) {
  return YamlValue(Data(TaggedValue(std::move(tag), std::move(value))));
}

const YamlValue* YamlValue::find(std::string_view key) const {
  if (const Mapping* entries = as_mapping()) {
    for (const auto& [k, v] : *entries) {
      if (const std::string* text = k.as_text(); text != nullptr && *text == key) {
        return &v;
      }
    }
  }
  return nullptr;
}

bool operator==(const YamlValue& a, const YamlValue& b) {
  if (a.m_data.index() != b.m_data.index()) {
    return false;
  }
  if (const double* x = a.as_float()) {
    const double y = *b.as_float();
    return *x == y || (std::isnan(*x) && std::isnan(y));
  }
  return a.m_data == b.m_data;
}

bool operator==(const TaggedValue& a, const TaggedValue& b) {
  return a.tag == b.tag && *a.value == *b.value;
}

std::size_t YamlValue::hash() const {
  std::size_t h = m_data.index() * 0x9E3779B97F4A7C15ULL;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, double>) {
          mix(std::isnan(v) ? 0 : std::hash<double>()(v));
        } else if constexpr (std::is_same_v<V, Sequence>) {
          for (const auto& item : v) mix(item.hash());
        } else if constexpr (std::is_same_v<V, Mapping>) {
          for (const auto& [k, item] : v) {
            mix(k.hash());
            mix(item.hash());
          }
        } else if constexpr (std::is_same_v<V, TaggedValue>) {
          mix(std::hash<std::string>()(v.tag));
          mix(v.value->hash());
        } else if constexpr (!std::is_same_v<V, Null>) {
          mix(std::hash<V>()(v));
        }
      },
      m_data);
  return h;
}

namespace {

std::string duplicate_entry(const YamlValue& key) {
  if (key.is_null()) {
    return "duplicate entry with null key";
  }
  if (const bool* b = key.as_bool()) {
    return fmt::format("duplicate entry with key `{}`", *b);
  }
  if (const std::uint64_t* u = key.as_unsigned()) {
    return fmt::format("duplicate entry with key {}", *u);
  }
  if (const std::int64_t* i = key.as_signed()) {
    return fmt::format("duplicate entry with key {}", *i);
  }
  if (const double* f = key.as_float()) {
    return fmt::format("duplicate entry with key {}", format_float(*f));
  }
  if (const std::string* text = key.as_text()) {
    return "duplicate entry with key " + debug_quote(*text);
  }
  return "duplicate entry in YAML map";
}

Read<YamlValue> yaml_scalar(Reader& reader, Node node) {
  const std::string_view text = reader.value(node);
  const Resolved resolved = resolve_scalar(text, reader.tag(node), reader.event(node).style);
  if (!resolved.mismatch.empty()) {
    return fail(invalid_value("string " + debug_quote(text), resolved.mismatch));
  }
  const Scalar& s = resolved.scalar;
  switch (s.kind) {
    case Scalar::Kind::Null:
      return YamlValue::null();
    case Scalar::Kind::Bool:
      return YamlValue::boolean(s.boolean);
    case Scalar::Kind::Unsigned:
      return YamlValue::unsigned_integer(s.unsigned_value);
    case Scalar::Kind::Signed:
      return YamlValue::integer(s.signed_value);
    case Scalar::Kind::Float:
      return YamlValue::floating(s.float_value);
    default:
      return YamlValue::text(std::string(text));
  }
}

// Mapping keys seen so far, for the duplicate check: compared one by one in small mappings, by
// hash in larger ones.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t expected) : m_small(expected <= k_small) {}

  bool insert(const YamlValue::Mapping& entries, std::size_t index) {
    const YamlValue& key = entries[index].first;
    if (m_small && index < k_small) {
      for (std::size_t i = 0; i < index; ++i) {
        if (entries[i].first == key) {
          return false;
        }
      }
      return true;
    }
    if (m_small) {
      // More entries than counted (cannot happen with a complete count): index the earlier ones.
      m_small = false;
      for (std::size_t i = 0; i < index; ++i) {
        m_keys.emplace(entries[i].first.hash(), i);
      }
    }
    const std::size_t h = key.hash();
    const auto [first, last] = m_keys.equal_range(h);
    for (auto it = first; it != last; ++it) {
      if (entries[it->second].first == key) {
        return false;
      }
    }
    m_keys.emplace(h, index);
    return true;
  }

 private:
  static constexpr std::size_t k_small = 16;
  bool m_small;
  std::unordered_multimap<std::size_t, std::size_t> m_keys;
};

Read<YamlValue> read_untagged(Reader& reader, Node node) {
  if (reader.is_scalar(node)) {
    return yaml_scalar(reader, node);
  }
  TRY_ASSIGN(auto level, reader.enter(node));
  if (reader.is_sequence(node)) {
    YamlValue::Sequence items;
    items.reserve(reader.child_count(node));
    TRY(reader.for_each_element(node, [&](Node element, std::size_t i) -> Read<void> {
      auto frame = reader.index(i);
      TRY_ASSIGN(YamlValue item, read_yaml_value(reader, element));
      items.push_back(std::move(item));
      return {};
    }));
    return YamlValue::sequence(std::move(items));
  }
  YamlValue::Mapping entries;
  const std::size_t expected = reader.child_count(node) / 2;
  entries.reserve(expected);
  KeyIndex keys(expected);
  TRY(reader.for_each_entry(node, [&](Node key, Node value) -> Read<void> {
    TRY_ASSIGN(YamlValue key_value, read_yaml_value(reader, key));
    entries.emplace_back(std::move(key_value), YamlValue());
    if (!keys.insert(entries, entries.size() - 1)) {
      return fail(duplicate_entry(entries.back().first));
    }
    TRY_ASSIGN(const Node key_node, reader.resolve(key));
    auto frame = reader.entry(key_node);
    TRY_ASSIGN(entries.back().second, read_yaml_value(reader, value));
    return {};
  }));
  return YamlValue::mapping(std::move(entries));
}

}  // namespace

Read<YamlValue> read_yaml_value(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<YamlValue> {
    const std::string_view tag = reader.tag(resolved);
    TRY_ASSIGN(YamlValue value, read_untagged(reader, resolved));
    if (is_local_tag(tag)) {
      return YamlValue::tagged(std::string(tag), std::move(value));
    }
    return value;
  }();
  return reader.stamp(std::move(result), resolved);
}

namespace {

Read<nlohmann::json> json_scalar(Reader& reader, Node node) {
  const std::string_view text = reader.value(node);
  const Resolved resolved = resolve_scalar(text, reader.tag(node), reader.event(node).style);
  if (!resolved.mismatch.empty()) {
    return fail(invalid_value("string " + debug_quote(text), resolved.mismatch));
  }
  const Scalar& s = resolved.scalar;
  switch (s.kind) {
    case Scalar::Kind::Null:
      return nlohmann::json();
    case Scalar::Kind::Bool:
      return nlohmann::json(s.boolean);
    case Scalar::Kind::Unsigned:
      return nlohmann::json(s.unsigned_value);
    case Scalar::Kind::Signed:
      return nlohmann::json(s.signed_value);
    case Scalar::Kind::Float:
      return std::isfinite(s.float_value) ? nlohmann::json(s.float_value) : nlohmann::json();
    case Scalar::Kind::BigInteger:
      return fail("JSON number out of range");
    default:
      return nlohmann::json(std::string(text));
  }
}

}  // namespace

Read<nlohmann::json> read_json_value(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<nlohmann::json> {
    if (reader.has_local_tag(resolved)) {
      return fail(invalid_type("enum", "any valid JSON value"));
    }
    if (reader.is_scalar(resolved)) {
      return json_scalar(reader, resolved);
    }
    TRY_ASSIGN(auto level, reader.enter(resolved));
    if (reader.is_sequence(resolved)) {
      nlohmann::json items = nlohmann::json::array();
      items.get_ref<nlohmann::json::array_t&>().reserve(reader.child_count(resolved));
      TRY(reader.for_each_element(resolved, [&](Node element, std::size_t i) -> Read<void> {
        auto frame = reader.index(i);
        TRY_ASSIGN(nlohmann::json item, read_json_value(reader, element));
        items.push_back(std::move(item));
        return {};
      }));
      return items;
    }
    nlohmann::json object = nlohmann::json::object();
    TRY(reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
      TRY_ASSIGN(const Node key_node, reader.resolve(key));
      if (!reader.is_scalar(key_node)) {
        return tl::unexpected(reader.error_at(
            key_node,
            invalid_type(reader.describe(key_node, Reader::Tags::Ignore), "a string key")));
      }
      const std::string_view name = reader.value(key_node);
      auto frame = reader.key(name);
      TRY_ASSIGN(nlohmann::json item, read_json_value(reader, value));
      object[std::string(name)] = std::move(item);
      return {};
    }));
    return object;
  }();
  return reader.stamp(std::move(result), resolved);
}

}  // namespace tessaly::yaml
