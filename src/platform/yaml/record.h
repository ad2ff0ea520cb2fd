#pragma once
// Records by key: a record is described once by a table of fields (key, presence, member,
// codec), read from the document or from a buffer and written by the same table.
//
//   struct Harbor { std::string url; std::string username; std::optional<std::string> note; };
//   template <> struct yaml::Codec<Harbor> : yaml::RecordCodec<Harbor> {
//     static constexpr std::string_view name = "struct Harbor";
//     static constexpr std::array fields{
//         yaml::required<&Harbor::url>("url"), yaml::required<&Harbor::username>("username"),
//         yaml::optional<&Harbor::note>("note").omit_empty()};
//   };
//   Read<Harbor> h = yaml::Codec<Harbor>::read(reader, node);
//   yaml::Codec<Harbor>::write(out, h);  // url, username, and note when it holds one
//
// A field reads and writes with its codec (codec.h: `read`, and `write` where it has one); the
// record can be written when every field can.

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "platform/yaml/aside.h"
#include "platform/yaml/buffer.h"
#include "platform/yaml/codec.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace tessaly::yaml {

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
  std::string_view other_key = {};              // a second spelling that selects the same field
  void (*write)(Emitter&, const R&) = nullptr;  // the value, after the key
  bool (*is_empty)(const R&) = nullptr;         // none or an empty collection
  bool omitted_when_empty = false;
  // Whether `write` and `is_empty` are set: constant expressions test these flags, because GCC
  // cannot compare a function's address with null there in sanitizer builds.
  bool writable = false;
  bool emptiable = false;

  // The same field, also selected by `key` (both given: duplicate field).
  constexpr Field or_key(std::string_view key2) const {
    Field copy = *this;
    copy.other_key = key2;
    return copy;
  }

  // The same field, written only when it holds something: no key for none or an empty
  // collection (without this, none is written `key: null` and a collection `key: []`).
  constexpr Field omit_empty() const {
    if (!emptiable) {
      throw "omit_empty() needs an optional value or a collection";
    }
    Field copy = *this;
    copy.omitted_when_empty = true;
    return copy;
  }
};

enum class UnknownKeys : std::uint8_t { Skip, Refuse, Keep };

template <typename R>
struct RecordSpec {
  std::string_view name;  // "struct Config", "struct variant KubernetesAuthMethod::KubeconfigFile"
  std::span<const Field<R>> fields;
  UnknownKeys unknown = UnknownKeys::Skip;
  // UnknownKeys::Keep: takes an entry no field selects (read from the document only), and
  // writes the kept entries after the fields.
  Read<void> (*keep)(Reader&, Node key, Node value, R&) = nullptr;
  void (*write_kept)(Emitter&, const R&) = nullptr;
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
void write_member(Emitter& out, const ClassOf<Member>& record) {
  C::write(out, record.*Member);
}

template <auto Member>
bool member_is_empty(const ClassOf<Member>& record) {
  if constexpr (requires { (record.*Member).has_value(); }) {
    return !(record.*Member).has_value();
  } else {
    return (record.*Member).empty();
  }
}

// Keeps an unknown entry in the record's YamlValue::Mapping member, in document order; a key
// given twice fails like a duplicate field.
template <auto Member>
Read<void> keep_entry(Reader& reader, Node key, Node value, ClassOf<Member>& record) {
  TRY_ASSIGN(YamlValue key_value, read_yaml_value(reader, key));
  YamlValue::Mapping& kept = record.*Member;
  for (const auto& entry : kept) {
    if (entry.first == key_value) {
      return fail(duplicate_field(key_value.as_text() != nullptr ? *key_value.as_text() : "?"));
    }
  }
  TRY_ASSIGN(const Node key_node, reader.resolve(key));
  auto frame = reader.entry(key_node);
  TRY_ASSIGN(YamlValue item, read_yaml_value(reader, value));
  kept.emplace_back(std::move(key_value), std::move(item));
  return {};
}

template <auto Member>
void write_kept(Emitter& out, const ClassOf<Member>& record) {
  for (const auto& [key, value] : record.*Member) {
    out.value(key);
    out.value(value);
  }
}

template <auto Member, typename C>
constexpr Field<ClassOf<Member>> make_field(std::string_view key, Presence presence,
                                            void (*fill)(ClassOf<Member>&)) {
  using T = TypeOf<Member>;
  Field<ClassOf<Member>> field{key, presence, nullptr, nullptr, fill};
  if constexpr (requires(Reader & reader, Node node) { C::read(reader, node); }) {
    field.direct = &read_direct<Member, C>;
  }
  if constexpr (requires(const Buffered& value) { C::read(value); }) {
    field.buffered = &read_buffered<Member, C>;
  }
  if constexpr (requires(Emitter & out, const T& value) { C::write(out, value); }) {
    field.write = &write_member<Member, C>;
    field.writable = true;
  }
  if constexpr (
      requires(const T& value) { value.has_value(); } ||
      requires(const T& value) { value.empty(); }) {
    field.is_empty = &member_is_empty<Member>;
    field.emptiable = true;
  }
  return field;
}

template <typename R, std::size_t N>
constexpr bool all_writable(const std::array<Field<R>, N>& fields) {
  for (const Field<R>& field : fields) {
    if (!field.writable) {
      return false;
    }
  }
  return true;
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

// Notes the entry under `key` that no field selects in `into`, when collecting, with the field
// key closest to its text `name`.
template <typename R>
void note_skipped(SkippedKeys* into, Node key, std::string_view name,
                  std::span<const Field<R>> fields) {
  if (into == nullptr) {
    return;
  }
  std::vector<std::string_view> keys;
  for (const auto& field : fields) {
    keys.push_back(field.key);
    if (!field.other_key.empty()) {
      keys.push_back(field.other_key);
    }
  }
  into->push_back(SkippedKey{key, closest_name(name, keys)});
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
// Errors are placed at the node (missing and duplicate fields at the mapping's start). With
// `aside`, the entries that no field selects (UnknownKeys::Skip) are appended to it in document
// order, unread; without, they are noted as skipped keys (Reader::collect_skipped).
template <typename R>
Read<R> read_record(Reader& reader, Node node, const RecordSpec<R>& spec,
                    SetAside* aside = nullptr) {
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
          if (spec.unknown == UnknownKeys::Keep && spec.keep != nullptr) {
            return spec.keep(reader, key, value, record);
          }
          if (aside != nullptr) {
            aside->push_back(AsideEntry{key_node, value});
          } else {
            detail::note_skipped(reader.skipped(), key, name, spec.fields);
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
// field's index), or a sequence by position. Keys no field selects (UnknownKeys::Skip) are noted
// in the mapping's list of skipped keys, if it has one. Errors are placed at the value (missing
// and duplicate fields at the mapping's start), a key's own at the key.
template <typename R>
Read<R> read_record(const Buffered& value, const RecordSpec<R>& spec) {
  static_assert(std::is_default_constructible_v<R>);
  auto result = [&]() -> Read<R> {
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
        return fail(invalid_length(value.items.size(), fmt::format("{} element{} in sequence",
                                                                   count, count == 1 ? "" : "s")));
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
          return fail_at(key, detail::unknown_field_of(spec.fields, key.text));
        }
      } else if (key.kind == Buffered::Kind::Unsigned) {
        i = key.unsigned_value < count ? static_cast<std::size_t>(key.unsigned_value) : count;
      } else {
        return fail_at(key, invalid_type(describe(key), "field identifier"));
      }
      if (i == count) {
        if (spec.unknown == UnknownKeys::Skip) {
          detail::note_skipped(value.skipped, key.origin,
                               key.kind == Buffered::Kind::Text ? key.text : std::string_view(),
                               spec.fields);
        }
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
  }();
  return place(std::move(result), value);
}

// Writes the record's fields as mapping entries in table order: each field's key and value,
// leaving out the empty ones marked omit_empty(). Every field must be writable.
template <typename R>
void write_fields(Emitter& out, std::span<const Field<R>> fields, const R& record) {
  for (const Field<R>& field : fields) {
    if (field.omitted_when_empty && field.is_empty(record)) {
      continue;
    }
    out.key(field.key);
    field.write(out, record);
  }
}

// Writes the record as a mapping of its fields, under the local tag `tag` when given.
template <typename R>
void write_record(Emitter& out, const RecordSpec<R>& spec, const R& record,
                  std::string_view tag = {}) {
  out.begin_mapping(tag);
  write_fields(out, spec.fields, record);
  if (spec.write_kept != nullptr) {
    spec.write_kept(out, record);
  }
  out.end_mapping();
}

// Writes an internally tagged variant: a mapping whose first entry `tag_key: variant` names it,
// followed by the fields of the variant's record.
template <typename R>
void write_tagged(Emitter& out, std::string_view tag_key, std::string_view variant,
                  const RecordSpec<R>& spec, const R& record) {
  out.begin_mapping();
  out.key(tag_key);
  out.text(variant);
  write_fields(out, spec.fields, record);
  out.end_mapping();
}

// A Codec for a record type: derive Codec<R> from RecordCodec<R> and give `name`, `fields`
// (and optionally `unknown`, or `kept`: a pointer to a YamlValue::Mapping member that keeps the
// unknown entries in order and writes them back after the fields). It writes when every field
// has a codec that writes.
template <typename R>
struct RecordCodec {
  static RecordSpec<R> spec() {
    RecordSpec<R> out{Codec<R>::name, std::span<const Field<R>>(Codec<R>::fields)};
    if constexpr (requires { Codec<R>::unknown; }) {
      out.unknown = Codec<R>::unknown;
    }
    if constexpr (requires { Codec<R>::kept; }) {
      out.unknown = UnknownKeys::Keep;
      out.keep = &detail::keep_entry<Codec<R>::kept>;
      out.write_kept = &detail::write_kept<Codec<R>::kept>;
    }
    return out;
  }
  static Read<R> read(Reader& reader, Node node) { return read_record(reader, node, spec()); }
  static Read<R> read(const Buffered& value) { return read_record(value, spec()); }
  // A template so that the constraint is looked at only on use: Codec<R> derives from this class
  // and is not complete while this class is instantiated.
  template <typename Self = R>
  requires(std::same_as<Self, R>&& detail::all_writable(Codec<Self>::fields)) static void write(
      Emitter& out, const Self& value) {
    write_record(out, spec(), value);
  }
};

}  // namespace tessaly::yaml
