/*
 * Reads YAML nodes into free-form values and into JSON. YamlValue holds its data in a variant, and
 * a TaggedValue keeps its tag and its inner value behind a pointer. read_value_into follows
 * aliases, and a local tag wraps the untagged result of read_untagged. read_untagged builds each
 * sequence or mapping in its final place and recurses into every child. KeyIndex rejects a mapping
 * key equal to an earlier one, using operator== and hash, which treat all NaNs as equal to each
 * other. read_json_value walks the nodes in the same way but builds nlohmann::json.
 */
#include "platform/yaml/value.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <unordered_map>

#include "platform/yaml/scalar.h"

namespace tessaly::yaml {

// The inner value is stored behind a unique_ptr. Copying it therefore allocates a fresh copy
// rather than sharing the pointer.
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
  // Non-negative values are stored as unsigned, so integer(5) and unsigned_integer(5) hold the
  // same variant alternative and compare equal. Only negatives are stored as signed.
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
      // Only text keys are compared. A mapping with a number key written 1 is not found by
      // find("1").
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
    // The indices match, so b also holds a double. NaN is treated as equal to NaN, so a mapping
    // cannot hold two NaN keys.
    const double y = *b.as_float();
    return *x == y || (std::isnan(*x) && std::isnan(y));
  }
  return a.m_data == b.m_data;
}

bool operator==(const TaggedValue& a, const TaggedValue& b) {
  return a.tag == b.tag && *a.value == *b.value;
}

std::size_t YamlValue::hash() const {
  // The alternative index seeds the hash, so an unsigned 1 and a double 1.0 start from different
  // values.
  std::size_t h = m_data.index() * 0x9E3779B97F4A7C15ULL;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, double>) {
          // Every NaN hashes to 0, matching operator==, which treats any two NaNs as equal.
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

// The wording depends on the key's type. Collection and tagged keys fall back to the generic
// message.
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

// Fills `out` with the scalar at `node` (resolved).
Read<void> yaml_scalar(Reader& reader, Node node, YamlValue& out) {
  TRY_ASSIGN(const Scalar s, read_scalar(reader, node));
  switch (s.kind) {
    case Scalar::Kind::Null:
      out = YamlValue::null();
      break;
    case Scalar::Kind::Bool:
      out = YamlValue::boolean(s.boolean);
      break;
    case Scalar::Kind::Unsigned:
      out = YamlValue::unsigned_integer(s.unsigned_value);
      break;
    case Scalar::Kind::Signed:
      out = YamlValue::integer(s.signed_value);
      break;
    case Scalar::Kind::Float:
      out = YamlValue::floating(s.float_value);
      break;
    default:
      // BigInteger, BigFloat and Text all keep the node's original text as a string.
      out = YamlValue::text(std::string(reader.value(node)));
      break;
  }
  return {};
}

// Mapping keys seen so far, for the duplicate check: compared one by one in small mappings, by
// hash in larger ones.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t expected) : m_small(expected <= k_small) {
    if (!m_small) {
      m_keys.reserve(expected);
    }
  }

  // entries[index] must be the newest entry, and every earlier entry must already have been
  // inserted. Small mappings scan those earlier keys directly. Larger ones look only at entries
  // with the same hash and then confirm with ==.
  bool insert(const YamlValue::Mapping& entries, std::size_t index) {
    const YamlValue& key = entries[index].first;
    if (m_small) {
      for (std::size_t i = 0; i < index; ++i) {
        if (entries[i].first == key) {
          return false;
        }
      }
      return true;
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
  // Fixed at construction from the expected count. In small mode m_keys stays empty.
  bool m_small;
  std::unordered_multimap<std::size_t, std::size_t> m_keys;
};

// Declared here because read_untagged and read_value_into call each other, one level per nesting.
Read<void> read_value_into(Reader& reader, Node node, YamlValue& out);

// Fills `out` (a null) with the node at `node` (resolved) without its tag, building every value
// in its final place; on failure `out` holds part of the value.
Read<void> read_untagged(Reader& reader, Node node, YamlValue& out) {
  if (reader.is_scalar(node)) {
    return yaml_scalar(reader, node, out);
  }
  TRY_ASSIGN(auto level, reader.enter(node));
  if (reader.is_sequence(node)) {
    out = YamlValue::sequence({});
    YamlValue::Sequence& items = *out.as_sequence();
    // Reserving room for every element up front keeps the vector from reallocating while elements
    // are added.
    items.reserve(reader.child_count(node));
    return reader.for_each_element(node, [&](Node element, std::size_t i) -> Read<void> {
      auto frame = reader.index(i);
      // Each element is built directly in its slot, and the index frame names it in any error.
      return read_value_into(reader, element, items.emplace_back());
    });
  }
  out = YamlValue::mapping({});
  YamlValue::Mapping& entries = *out.as_mapping();
  // The child count covers both keys and values, so the number of entries is half of it.
  const std::size_t expected = reader.child_count(node) / 2;
  entries.reserve(expected);
  KeyIndex keys(expected);
  return reader.for_each_entry(node, [&](Node key, Node value) -> Read<void> {
    // Nothing else is added to `entries` while this entry is filled.
    auto& entry = entries.emplace_back();
    // The key is read before any entry frame exists, so an error inside the key is reported at the
    // mapping. The duplicate check runs before the value is read.
    TRY(read_value_into(reader, key, entry.first));
    if (!keys.insert(entries, entries.size() - 1)) {
      return fail(duplicate_entry(entry.first));
    }
    // The path frame uses the resolved key, so a key written as an alias shows the anchored key.
    TRY_ASSIGN(const Node key_node, reader.resolve(key));
    auto frame = reader.entry(key_node);
    return read_value_into(reader, value, entry.second);
  });
}

Read<void> read_value_into(Reader& reader, Node node, YamlValue& out) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<void> {
    const std::string_view tag = reader.tag(resolved);
    // Standard tags in their long form do not start with '!', so they take the untagged path. Such
    // tags have already shaped the scalar's resolution.
    if (!is_local_tag(tag)) {
      return read_untagged(reader, resolved, out);
    }
    // The local-tag case reads into a temporary, because out must end up holding the wrapper
    // rather than the inner value.
    YamlValue value;
    TRY(read_untagged(reader, resolved, value));
    out = YamlValue::tagged(std::string(tag), std::move(value));
    return {};
  }();
  return reader.stamp(std::move(result), resolved);
}

}  // namespace

Read<YamlValue> read_yaml_value(Reader& reader, Node node) {
  YamlValue out;
  // On failure the partly built value is dropped, and only the error is returned.
  TRY(read_value_into(reader, node, out));
  return out;
}

namespace {

Read<nlohmann::json> json_scalar(Reader& reader, Node node) {
  TRY_ASSIGN(const Scalar s, read_scalar(reader, node));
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
      // JSON has no infinity or NaN, so non-finite floats become null.
      return std::isfinite(s.float_value) ? nlohmann::json(s.float_value) : nlohmann::json();
    case Scalar::Kind::BigInteger:
      return fail("JSON number out of range");
    // BigFloat and Text become JSON strings holding the node's original text.
    default:
      return nlohmann::json(std::string(reader.value(node)));
  }
}

}  // namespace

Read<nlohmann::json> read_json_value(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<nlohmann::json> {
    if (reader.has_local_tag(resolved)) {
      // Any locally tagged node is rejected, in the same way as an enum.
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
      // JSON object keys must be strings. A collection key fails at the key's own position.
      if (!reader.is_scalar(key_node)) {
        return tl::unexpected(reader.error_at(
            key_node,
            invalid_type(reader.describe(key_node, Reader::Tags::Ignore), "a string key")));
      }
      const std::string_view name = reader.value(key_node);
      auto frame = reader.key(name);
      TRY_ASSIGN(nlohmann::json item, read_json_value(reader, value));
      // A repeated key replaces the earlier entry through operator[], so the last value wins and
      // no duplicate error is raised.
      object[std::string(name)] = std::move(item);
      return {};
    }));
    return object;
  }();
  return reader.stamp(std::move(result), resolved);
}

}  // namespace tessaly::yaml
