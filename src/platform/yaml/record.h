#pragma once
// Records by key: a record is described once by a table of fields (key, presence, member,
// codec) and read from the document or from a buffer by the same table.
//
//   struct Harbor { std::string url; std::string username; std::optional<std::string> note; };
//   template <> struct yaml::Codec<Harbor> : yaml::RecordCodec<Harbor> {
//     static constexpr std::string_view name = "struct Harbor";
//     static constexpr std::array fields{
//         yaml::required<&Harbor::url>("url"), yaml::required<&Harbor::username>("username"),
//         yaml::optional<&Harbor::note>("note")};
//   };
//   Read<Harbor> h = yaml::Codec<Harbor>::read(reader, node);
//
// Codec<T> gives `static Read<T> read(Reader&, Node)` (a direct read: places its own errors)
// and `static Read<T> read(const Buffered&)` (a read from a buffer: places nothing). Codecs are
// given here for texts, booleans, unsigned integers, optional values, lists and text-keyed maps;
// free-form values have theirs in value.h.

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "platform/yaml/buffer.h"
#include "platform/yaml/reader.h"

namespace tessaly::yaml {

template <typename T>
struct Codec;

enum class Presence : std::uint8_t {
  Required,  // absent: "missing field `key`"
  Optional,  // absent: left as value-initialised (none)
  Default,   // absent: the field's default
};

template <typename R>
struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
  Read<void> (*direct)(Reader&, Node, R&) = nullptr;
  Read<void> (*buffered)(const Buffered&, R&) = nullptr;
  void (*fill_default)(R&) = nullptr;
  std::string_view other_key = {};  // a second spelling that selects the same field

  // The same field, also selected by `key` (both given: duplicate field).
  constexpr Field or_key(std::string_view key2) const {
    Field copy = *this;
    copy.other_key = key2;
    return copy;
  }
};

enum class UnknownKeys : std::uint8_t { Skip, Refuse };

template <typename R>
struct RecordSpec {
  std::string_view name;  // "struct Config", "struct variant KubernetesAuthMethod::KubeconfigFile"
  std::span<const Field<R>> fields;
  UnknownKeys unknown = UnknownKeys::Skip;
};

namespace detail {

template <typename M>
struct MemberPointer;
template <typename C, typename T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};
template <auto Member>
using ClassOf = typename MemberPointer<decltype(Member)>::Class;
template <auto Member>
using TypeOf = typename MemberPointer<decltype(Member)>::Type;

template <auto Member, typename C>
Read<void> read_direct(Reader& reader, Node node, ClassOf<Member>& record) {
  TRY_ASSIGN(record.*Member, C::read(reader, node));
  return {};
}

template <auto Member, typename C>
Read<void> read_buffered(const Buffered& value, ClassOf<Member>& record) {
  TRY_ASSIGN(record.*Member, C::read(value));
  return {};
}

template <auto Member, typename C>
constexpr Field<ClassOf<Member>> make_field(std::string_view key, Presence presence,
                                            void (*fill)(ClassOf<Member>&)) {
  Field<ClassOf<Member>> field{key, presence, nullptr, nullptr, fill};
  if constexpr (requires(Reader & reader, Node node) { C::read(reader, node); }) {
    field.direct = &read_direct<Member, C>;
  }
  if constexpr (requires(const Buffered& value) { C::read(value); }) {
    field.buffered = &read_buffered<Member, C>;
  }
  return field;
}

// Index of the field `key` selects, or fields.size().
template <typename R>
std::size_t field_index(std::span<const Field<R>> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key || (!fields[i].other_key.empty() && fields[i].other_key == key)) {
      return i;
    }
  }
  return fields.size();
}

template <typename R>
std::string unknown_field_of(std::span<const Field<R>> fields, std::string_view key) {
  std::vector<std::string_view> keys;
  for (const auto& field : fields) {
    keys.push_back(field.key);
  }
  return unknown_field(key, keys);
}

// After the entries: defaults, none, or the first missing required field.
template <typename R>
Read<void> finish_record(std::span<const Field<R>> fields, std::uint64_t seen, R& record) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (((seen >> i) & 1U) != 0) {
      continue;
    }
    if (fields[i].presence == Presence::Required) {
      return fail(missing_field(fields[i].key));
    }
    if (fields[i].fill_default != nullptr) {
      fields[i].fill_default(record);
    }
  }
  return {};
}

template <typename R>
Read<void> read_buffered_field(const Field<R>& field, const Buffered& value, R& record) {
  if (field.buffered == nullptr) {
    return fail("this field is not read inside a tagged section");
  }
  return field.buffered(value, record);
}

}  // namespace detail

// A field that must be present.
template <auto Member, typename C = Codec<detail::TypeOf<Member>>>
constexpr auto required(std::string_view key) {
  return detail::make_field<Member, C>(key, Presence::Required, nullptr);
}

// A std::optional field: none when absent, and (by its codec) when null.
template <auto Member, typename C = Codec<detail::TypeOf<Member>>>
constexpr auto optional(std::string_view key) {
  return detail::make_field<Member, C>(key, Presence::Optional, nullptr);
}

// A field that takes `Default()` when absent (a present null is read, and usually fails).
template <auto Member, auto Default, typename C = Codec<detail::TypeOf<Member>>>
constexpr auto defaulted(std::string_view key) {
  return detail::make_field<Member, C>(
      key, Presence::Default, [](detail::ClassOf<Member>& record) { record.*Member = Default(); });
}

// Reads a record from the document: a mapping by key, or an empty plain scalar as no entries.
// Errors are placed at the node (missing and duplicate fields at the mapping's start).
template <typename R>
Read<R> read_record(Reader& reader, Node node, const RecordSpec<R>& spec) {
  static_assert(std::is_default_constructible_v<R>);
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<R> {
    R record{};
    std::uint64_t seen = 0;
    if (reader.is_mapping(resolved)) {
      TRY_ASSIGN(auto level, reader.enter(resolved));
      TRY(reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
        TRY_ASSIGN(const Node key_node, reader.resolve(key));
        if (!reader.is_scalar(key_node)) {
          return tl::unexpected(reader.error_at(
              key_node, invalid_type(reader.describe(key_node), "field identifier")));
        }
        const std::string_view name = reader.value(key_node);
        const std::size_t i = detail::field_index(spec.fields, name);
        if (i == spec.fields.size()) {
          if (spec.unknown == UnknownKeys::Refuse) {
            return tl::unexpected(
                reader.error_at(key_node, detail::unknown_field_of(spec.fields, name)));
          }
          return {};
        }
        if (((seen >> i) & 1U) != 0) {
          return fail(duplicate_field(spec.fields[i].key));
        }
        seen |= std::uint64_t{1} << i;
        auto frame = reader.key(name);
        if (spec.fields[i].direct == nullptr) {
          return fail("this field is read only inside a tagged section");
        }
        return spec.fields[i].direct(reader, value, record);
      }));
    } else if (!reader.is_empty_plain(resolved)) {
      return fail(invalid_type(reader.describe(resolved, Reader::Tags::Ignore), spec.name));
    }
    TRY(detail::finish_record(spec.fields, seen, record));
    return record;
  }();
  return reader.stamp(std::move(result), resolved);
}

// Reads a record from a buffered value: a mapping by key (a non-negative integer key is the
// field's index), or a sequence by position.
template <typename R>
Read<R> read_record(const Buffered& value, const RecordSpec<R>& spec) {
  static_assert(std::is_default_constructible_v<R>);
  R record{};
  const std::size_t count = spec.fields.size();
  if (value.kind == Buffered::Kind::Sequence) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i < value.items.size()) {
        TRY(detail::read_buffered_field(spec.fields[i], value.items[i], record));
      } else if (spec.fields[i].presence == Presence::Required) {
        return fail(invalid_length(
            value.items.size(),
            fmt::format("{} with {} element{}", spec.name, count, count == 1 ? "" : "s")));
      } else if (spec.fields[i].fill_default != nullptr) {
        spec.fields[i].fill_default(record);
      }
    }
    if (value.items.size() > count) {
      return fail(invalid_length(value.items.size(), fmt::format("{} element{} in sequence", count,
                                                                 count == 1 ? "" : "s")));
    }
    return record;
  }
  if (value.kind != Buffered::Kind::Mapping) {
    return fail(invalid_type(describe(value), spec.name));
  }
  std::uint64_t seen = 0;
  for (const auto& [key, item] : value.entries) {
    std::size_t i = count;
    if (key.kind == Buffered::Kind::Text) {
      i = detail::field_index(spec.fields, key.text);
      if (i == count && spec.unknown == UnknownKeys::Refuse) {
        return fail(detail::unknown_field_of(spec.fields, key.text));
      }
    } else if (key.kind == Buffered::Kind::Unsigned) {
      i = key.unsigned_value < count ? static_cast<std::size_t>(key.unsigned_value) : count;
    } else {
      return fail(invalid_type(describe(key), "field identifier"));
    }
    if (i == count) {
      continue;
    }
    if (((seen >> i) & 1U) != 0) {
      return fail(duplicate_field(spec.fields[i].key));
    }
    seen |= std::uint64_t{1} << i;
    TRY(detail::read_buffered_field(spec.fields[i], item, record));
  }
  TRY(detail::finish_record(spec.fields, seen, record));
  return record;
}

// A Codec for a record type: derive Codec<R> from RecordCodec<R> and give `name`, `fields`
// (and optionally `unknown`).
template <typename R>
struct RecordCodec {
  static RecordSpec<R> spec() {
    RecordSpec<R> out{Codec<R>::name, std::span<const Field<R>>(Codec<R>::fields)};
    if constexpr (requires { Codec<R>::unknown; }) {
      out.unknown = Codec<R>::unknown;
    }
    return out;
  }
  static Read<R> read(Reader& reader, Node node) { return read_record(reader, node, spec()); }
  static Read<R> read(const Buffered& value) { return read_record(value, spec()); }
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(Reader& reader, Node node) { return read_text(reader, node); }
  static Read<std::string> read(const Buffered& value) { return read_text(value); }
};

template <>
struct Codec<std::filesystem::path> {
  static Read<std::filesystem::path> read(Reader& reader, Node node) {
    TRY_ASSIGN(std::string text, read_path(reader, node));
    return std::filesystem::path(std::move(text));
  }
  static Read<std::filesystem::path> read(const Buffered& value) {
    TRY_ASSIGN(std::string text, read_path(value));
    return std::filesystem::path(std::move(text));
  }
};

template <>
struct Codec<bool> {
  static Read<bool> read(Reader& reader, Node node) { return read_bool(reader, node); }
  static Read<bool> read(const Buffered& value) { return read_bool(value); }
};

// An unsigned integer named `Kind` in errors ("u16", "u32", "u64", "usize").
template <typename T, const char* Kind>
struct UnsignedCodec {
  static Read<T> read(Reader& reader, Node node) {
    TRY_ASSIGN(const std::uint64_t value,
               read_unsigned(reader, node, std::numeric_limits<T>::max(), Kind));
    return static_cast<T>(value);
  }
  static Read<T> read(const Buffered& value) {
    TRY_ASSIGN(const std::uint64_t number,
               read_unsigned(value, std::numeric_limits<T>::max(), Kind));
    return static_cast<T>(number);
  }
};

inline constexpr char k_u16[] = "u16";
inline constexpr char k_u32[] = "u32";
inline constexpr char k_u64[] = "u64";
inline constexpr char k_usize[] = "usize";

template <>
struct Codec<std::uint16_t> : UnsignedCodec<std::uint16_t, k_u16> {};
template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, k_u32> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, k_u64> {};
// For std::size_t fields (the same type as std::uint64_t here): pass it as the field's codec.
using UsizeCodec = UnsignedCodec<std::size_t, k_usize>;

// How a codec's errors show a scalar: Shown::Kind for a codec that declares
// `static constexpr Shown shown = Shown::Kind` (a secret), else with its value.
template <typename C>
constexpr Shown shown_by() {
  if constexpr (requires { C::shown; }) {
    return C::shown;
  } else {
    return Shown::Value;
  }
}

// A text that is a secret (a password, a token, a credential): a value of another type is named
// by its kind alone ("invalid type: integer, expected a string"), never shown.
struct SecretTextCodec {
  static constexpr Shown shown = Shown::Kind;
  static Read<std::string> read(Reader& reader, Node node) { return read_text(reader, node); }
  static Read<std::string> read(const Buffered& value) { return read_text(value, Shown::Kind); }
};

// none for the null forms (not placed: the inner read places its own errors).
template <typename T, typename C = Codec<T>>
struct OptionalCodec {
  static Read<std::optional<T>> read(Reader& reader, Node node) {
    TRY_ASSIGN(const bool none, is_none(reader, node, shown_by<C>()));
    if (none) {
      return std::optional<T>();
    }
    TRY_ASSIGN(T value, C::read(reader, node));
    return std::optional<T>(std::move(value));
  }
  static Read<std::optional<T>> read(const Buffered& value) requires requires { C::read(value); }
  {
    if (value.kind == Buffered::Kind::Null) {
      return std::optional<T>();
    }
    TRY_ASSIGN(T inner, C::read(value));
    return std::optional<T>(std::move(inner));
  }
};
template <typename T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <typename T, typename C = Codec<T>>
struct ListCodec {
  static Read<std::vector<T>> read(Reader& reader, Node node) {
    std::vector<T> out;
    TRY(read_sequence(reader, node, [&](Reader& r, Node element) -> Read<void> {
      TRY_ASSIGN(T value, C::read(r, element));
      out.push_back(std::move(value));
      return {};
    }));
    return out;
  }
  static Read<std::vector<T>> read(const Buffered& value) requires requires { C::read(value); }
  {
    if (value.kind != Buffered::Kind::Sequence) {
      return fail(invalid_type(describe(value), "a sequence"));
    }
    std::vector<T> out;
    out.reserve(value.items.size());
    for (const Buffered& item : value.items) {
      TRY_ASSIGN(T element, C::read(item));
      out.push_back(std::move(element));
    }
    return out;
  }
};
template <typename T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// Text keys in byte order; a later entry with the same key wins.
template <typename T, typename C = Codec<T>>
struct TextMapCodec {
  static Read<std::map<std::string, T>> read(Reader& reader, Node node) {
    TRY_ASSIGN(const Node resolved, reader.resolve(node));
    auto result = [&]() -> Read<std::map<std::string, T>> {
      std::map<std::string, T> out;
      if (reader.is_empty_plain(resolved)) {
        return out;
      }
      if (!reader.is_mapping(resolved)) {
        return fail(invalid_type(reader.describe(resolved, Reader::Tags::Ignore), "a map"));
      }
      TRY_ASSIGN(auto level, reader.enter(resolved));
      TRY(reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
        TRY_ASSIGN(std::string name, read_text(reader, key));
        auto frame = reader.key(name);
        TRY_ASSIGN(T item, C::read(reader, value));
        out.insert_or_assign(std::move(name), std::move(item));
        return {};
      }));
      return out;
    }();
    return reader.stamp(std::move(result), resolved);
  }
  static Read<std::map<std::string, T>> read(const Buffered& value) requires requires {
    C::read(value);
  }
  {
    if (value.kind != Buffered::Kind::Mapping) {
      return fail(invalid_type(describe(value), "a map"));
    }
    std::map<std::string, T> out;
    for (const auto& [key, item] : value.entries) {
      TRY_ASSIGN(std::string name, read_text(key));
      TRY_ASSIGN(T element, C::read(item));
      out.insert_or_assign(std::move(name), std::move(element));
    }
    return out;
  }
};
template <typename T>
struct Codec<std::map<std::string, T>> : TextMapCodec<T> {};

}  // namespace tessaly::yaml
