/*
 * Copies YAML nodes from a Reader into a tree of Buffered values, made of scalars, sequences and
 * mappings, so they can be inspected again after the document walk, and reads typed values out of
 * that tree. Reads from the document run inside a lambda whose result the reader stamps at the
 * resolved node. Errors built from a Buffered value get that value's mark through place, and only
 * the first placement counts. A tagged choice, named either by a tag key in a mapping or by a
 * sequence's first element, is read from the document or from a buffer, and the tag is removed
 * from the content that stays.
 */
#include "platform/yaml/buffer.h"

#include <algorithm>

#include <fmt/format.h>

namespace tessaly::yaml {

namespace {

// Only a Text value keeps its text; the other kinds keep just their parsed value. The default
// branch covers Text and any other kind.
void fill_scalar(const Scalar& scalar, std::string_view text, Buffered& out) {
  switch (scalar.kind) {
    case Scalar::Kind::Null:
      out.kind = Buffered::Kind::Null;
      break;
    case Scalar::Kind::Bool:
      out.kind = Buffered::Kind::Bool;
      out.boolean = scalar.boolean;
      break;
    case Scalar::Kind::Unsigned:
      out.kind = Buffered::Kind::Unsigned;
      out.unsigned_value = scalar.unsigned_value;
      break;
    case Scalar::Kind::Signed:
      out.kind = Buffered::Kind::Signed;
      out.signed_value = scalar.signed_value;
      break;
    case Scalar::Kind::Float:
      out.kind = Buffered::Kind::Float;
      out.float_value = scalar.float_value;
      break;
    default:
      out.kind = Buffered::Kind::Text;
      out.text.assign(text);
      break;
  }
}

// shown is passed through, so an error about a secret does not print its scalar.
Read<void> buffer_scalar(Reader& reader, Node node, Buffered& out, Shown shown) {
  TRY_ASSIGN(const Scalar scalar, read_scalar(reader, node, shown));
  fill_scalar(scalar, reader.value(node), out);
  return {};
}

// Copies a node into `out` (a default Buffered), building every value in its final place; on
// failure `out` holds part of the value. With Shown::Kind (a secret) errors show no scalar.
Read<void> buffer_into(Reader& reader, Node node, Buffered& out, Shown shown = Shown::Value) {
  // The origin is the node as found, possibly an alias, while the mark comes from the resolved
  // node.
  out.origin = node;
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  out.mark = reader.event(resolved).mark;
  auto result = [&]() -> Read<void> {
    if (reader.has_local_tag(resolved)) {
      // A locally tagged node names an enum variant, which cannot be buffered.
      return fail(std::string(k_enum_in_buffer));
    }
    if (reader.is_scalar(resolved)) {
      return buffer_scalar(reader, resolved, out, shown);
    }
    // The guard from enter stays alive until this lambda returns, covering the whole copy of the
    // children.
    TRY_ASSIGN(auto level, reader.enter(resolved));
    if (reader.is_sequence(resolved)) {
      out.kind = Buffered::Kind::Sequence;
      out.items.reserve(reader.child_count(resolved));
      return reader.for_each_element(resolved, [&](Node element, std::size_t i) -> Read<void> {
        // The index frame lasts while this element is copied.
        auto frame = reader.index(i);
        return buffer_into(reader, element, out.items.emplace_back(), shown);
      });
    }
    out.kind = Buffered::Kind::Mapping;
    out.skipped = reader.skipped();
    // child_count counts both keys and values, so half of it is the number of entries.
    out.entries.reserve(reader.child_count(resolved) / 2);
    return reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
      // Nothing else is added to `out.entries` while this entry is filled.
      BufferedEntry& entry = out.entries.emplace_back();
      TRY(buffer_into(reader, key, entry.first, shown));
      // The key is resolved again, because the entry frame is named by the resolved key.
      TRY_ASSIGN(const Node resolved_key, reader.resolve(key));
      auto frame = reader.entry(resolved_key);
      return buffer_into(reader, value, entry.second, shown);
    });
  }();
  return reader.stamp(std::move(result), resolved);
}

// The variant named by a scalar of the document (any scalar's text).
Read<std::size_t> direct_variant_name(Reader& reader, Node node, const Variants& variants) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<std::size_t> {
    if (!reader.is_scalar(resolved)) {
      return fail(
          invalid_type(reader.describe(resolved, Reader::Tags::Ignore), "variant identifier"));
    }
    return variants.find(reader.value(resolved));
  }();
  return reader.stamp(std::move(result), resolved);
}

// Only a Text key matches, so a numeric key never matches even when its text equals the tag key.
bool is_tag_key(const Buffered& key, std::string_view tag_key) {
  return key.kind == Buffered::Kind::Text && key.text == tag_key;
}

}  // namespace

// An error that was already placed keeps its inner mark when outer code places it again.
ReadError& place(ReadError& error, const Buffered& value) {
  if (!error.placed) {
    error.placed = true;
    error.mark = value.mark;
  }
  return error;
}

tl::unexpected<ReadError> fail_at(const Buffered& value, std::string message) {
  ReadError error(std::move(message));
  place(error, value);
  return tl::unexpected(std::move(error));
}

Read<Buffered> buffer_node(Reader& reader, Node node) {
  Buffered out;
  TRY(buffer_into(reader, node, out));
  return out;
}

// Sequences and mappings are named by their kind. Scalars are turned back into a Scalar and
// described together with their text, under the shown mode.
std::string describe(const Buffered& value, Shown shown) {
  Scalar scalar;
  switch (value.kind) {
    case Buffered::Kind::Sequence:
      return "sequence";
    case Buffered::Kind::Mapping:
      return "map";
    case Buffered::Kind::Null:
      scalar.kind = Scalar::Kind::Null;
      break;
    case Buffered::Kind::Bool:
      scalar.kind = Scalar::Kind::Bool;
      scalar.boolean = value.boolean;
      break;
    case Buffered::Kind::Unsigned:
      scalar.kind = Scalar::Kind::Unsigned;
      scalar.unsigned_value = value.unsigned_value;
      break;
    case Buffered::Kind::Signed:
      scalar.kind = Scalar::Kind::Signed;
      scalar.signed_value = value.signed_value;
      break;
    case Buffered::Kind::Float:
      scalar.kind = Scalar::Kind::Float;
      scalar.float_value = value.float_value;
      break;
    case Buffered::Kind::Text:
      break;
  }
  return describe(scalar, value.text, shown);
}

Read<std::string> read_text(const Buffered& value, Shown shown) {
  if (value.kind != Buffered::Kind::Text) {
    return fail_at(value, invalid_type(describe(value, shown), "a string"));
  }
  return value.text;
}

Read<std::string> read_path(const Buffered& value) {
  if (value.kind != Buffered::Kind::Text) {
    return fail_at(value, invalid_type(describe(value), "path string"));
  }
  return value.text;
}

Read<bool> read_bool(const Buffered& value) {
  if (value.kind != Buffered::Kind::Bool) {
    return fail_at(value, invalid_type(describe(value), "a boolean"));
  }
  return value.boolean;
}

Read<std::uint64_t> read_unsigned(const Buffered& value, std::uint64_t max, std::string_view kind) {
  // Take max = 255 as an example. 300 or -1 gives an invalid value, while text or a mapping gives
  // an invalid type.
  if (value.kind == Buffered::Kind::Unsigned && value.unsigned_value <= max) {
    return value.unsigned_value;
  }
  if (value.kind == Buffered::Kind::Unsigned || value.kind == Buffered::Kind::Signed) {
    return fail_at(value, invalid_value(describe(value), kind));
  }
  return fail_at(value, invalid_type(describe(value), kind));
}

Read<std::size_t> read_variant_identifier(const Buffered& value, const Variants& variants) {
  if (value.kind == Buffered::Kind::Text) {
    return place(variants.find(value.text), value);
  }
  if (value.kind == Buffered::Kind::Unsigned) {
    // With three variants, the value 3 fails as "variant index 0 <= i < 3".
    if (value.unsigned_value >= variants.count()) {
      return fail_at(value, invalid_value(describe(value), fmt::format("variant index 0 <= i < {}",
                                                                       variants.count())));
    }
    return static_cast<std::size_t>(value.unsigned_value);
  }
  return fail_at(value, invalid_type(describe(value), "variant identifier"));
}

Read<BufferedChoice> read_variant(const Buffered& value, const Variants& variants) {
  // A bare string can only name a unit variant; a variant with fields must be given as a map.
  if (value.kind == Buffered::Kind::Text) {
    TRY_ASSIGN(const std::size_t index, read_variant_identifier(value, variants));
    if (variants.has_fields(index)) {
      return fail_at(value, invalid_type("unit variant", "struct variant"));
    }
    return BufferedChoice{index, nullptr};
  }
  if (value.kind != Buffered::Kind::Mapping) {
    return fail_at(value, invalid_type(describe(value), "string or map"));
  }
  // The map form is {Name: body}, with exactly one entry.
  if (value.entries.size() != 1) {
    return fail_at(value, invalid_value("map", "map with a single key"));
  }
  const auto& [key, body] = value.entries.front();
  TRY_ASSIGN(const std::size_t index, read_variant_identifier(key, variants));
  if (!variants.has_fields(index)) {
    // A unit variant accepts a null or empty-map body, and the body pointer is returned anyway.
    const bool empty_body = body.kind == Buffered::Kind::Null ||
                            (body.kind == Buffered::Kind::Mapping && body.entries.empty());
    if (!empty_body) {
      return fail_at(body, invalid_type(describe(body), "unit"));
    }
  }
  // The body points into value, so it is valid only while value lives.
  return BufferedChoice{index, &body};
}

Read<Tagged> read_tagged(Reader& reader, Node node, const TaggedSpec& spec) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<Tagged> {
    // A scalar or a locally tagged node cannot hold the tag key, so it fails as the wrong type.
    if (reader.has_local_tag(resolved) || reader.is_scalar(resolved)) {
      return fail(invalid_type(reader.describe(resolved), spec.name));
    }
    TRY_ASSIGN(auto level, reader.enter(resolved));
    Tagged out;
    out.content.mark = reader.event(resolved).mark;
    if (reader.is_sequence(resolved)) {
      out.content.kind = Buffered::Kind::Sequence;
      out.content.items.reserve(reader.child_count(resolved));
      bool named = false;
      TRY(reader.for_each_element(resolved, [&](Node element, std::size_t i) -> Read<void> {
        auto frame = reader.index(i);
        // The first element names the variant and is not buffered; the rest become the content.
        if (!named) {
          named = true;
          TRY_ASSIGN(out.variant, direct_variant_name(reader, element, spec.variants));
          return {};
        }
        return buffer_into(reader, element, out.content.items.emplace_back());
      }));
      if (!named) {
        return fail(missing_field(spec.tag_key));
      }
      return out;
    }
    out.content.kind = Buffered::Kind::Mapping;
    out.content.skipped = reader.skipped();
    out.content.entries.reserve(reader.child_count(resolved) / 2);
    bool named = false;
    TRY(reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
      TRY_ASSIGN(const Node resolved_key, reader.resolve(key));
      if (reader.is_scalar(resolved_key) && reader.value(resolved_key) == spec.tag_key) {
        // A second tag key fails even after the first one has been read.
        if (named) {
          return fail(duplicate_field(spec.tag_key));
        }
        named = true;
        auto frame = reader.key(spec.tag_key);
        TRY_ASSIGN(out.variant, direct_variant_name(reader, value, spec.variants));
        return {};
      }
      BufferedEntry& entry = out.content.entries.emplace_back();
      // The key is buffered from its resolved node, so its origin is that node and not an alias.
      if (auto key_read = buffer_into(reader, resolved_key, entry.first); !key_read) {
        return key_read;
      }
      auto frame = reader.entry(resolved_key);
      return buffer_into(reader, value, entry.second);
    }));
    // Each form without a tag fails as a missing tag key, including an empty sequence.
    if (!named) {
      return fail(missing_field(spec.tag_key));
    }
    return out;
  }();
  return reader.stamp(std::move(result), resolved);
}

Read<Tagged> read_tagged(const Buffered& value, const TaggedSpec& spec) {
  Tagged out;
  if (value.kind == Buffered::Kind::Sequence) {
    if (value.items.empty()) {
      return fail_at(value, missing_field(spec.tag_key));
    }
    TRY_ASSIGN(out.variant, read_variant_identifier(value.items.front(), spec.variants));
    out.content.kind = Buffered::Kind::Sequence;
    out.content.mark = value.mark;
    // Items are copied from the second one on, because the first named the variant.
    out.content.items.assign(value.items.begin() + 1, value.items.end());
    return out;
  }
  if (value.kind != Buffered::Kind::Mapping) {
    return fail_at(value, invalid_type(describe(value), spec.name));
  }
  // take_tag works on a copy, so value keeps its tag entry.
  out.content = value;
  TRY_ASSIGN(out.variant, detail::take_tag(out.content, spec));
  return out;
}

namespace detail {

// Every key must be a scalar and is stored as Text, so a key written 1 becomes "1". A value under
// one of secret_keys is buffered with Shown::Kind.
Read<Buffered> buffer_flattened(Reader& reader, Node resolved, std::string_view record_name,
                                std::span<const std::string_view> secret_keys) {
  Buffered entries;
  entries.kind = Buffered::Kind::Mapping;
  entries.mark = reader.event(resolved).mark;
  entries.skipped = reader.skipped();
  if (reader.is_mapping(resolved)) {
    TRY_ASSIGN(auto level, reader.enter(resolved));
    entries.entries.reserve(reader.child_count(resolved) / 2);
    TRY(reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
      TRY_ASSIGN(const Node resolved_key, reader.resolve(key));
      if (!reader.is_scalar(resolved_key)) {
        return tl::unexpected(reader.error_at(
            resolved_key, invalid_type(reader.describe(resolved_key), "field identifier")));
      }
      const std::string_view name = reader.value(resolved_key);
      auto frame = reader.key(name);
      BufferedEntry& entry = entries.entries.emplace_back();
      entry.first = Buffered::make_text(std::string(name));
      entry.first.origin = key;
      entry.first.mark = reader.event(resolved_key).mark;
      const bool secret = std::ranges::find(secret_keys, name) != secret_keys.end();
      return buffer_into(reader, value, entry.second, secret ? Shown::Kind : Shown::Value);
    }));
    return entries;
  }
  // An empty plain scalar, as in "field:" with nothing after it, reads as a mapping with no
  // entries.
  if (reader.is_empty_plain(resolved)) {
    return entries;
  }
  return fail(invalid_type(reader.describe(resolved, Reader::Tags::Ignore), record_name));
}

Read<std::size_t> take_tag(Buffered& entries, const TaggedSpec& spec) {
  auto found = entries.entries.end();
  // All the entries are scanned, so a duplicate tag key is found wherever it appears.
  for (auto it = entries.entries.begin(); it != entries.entries.end(); ++it) {
    if (is_tag_key(it->first, spec.tag_key)) {
      if (found != entries.entries.end()) {
        return fail_at(entries, duplicate_field(spec.tag_key));
      }
      found = it;
    }
  }
  if (found == entries.entries.end()) {
    return fail_at(entries, missing_field(spec.tag_key));
  }
  // The variant is read before the erase, so the tag entry is still in place when reading it
  // fails.
  TRY_ASSIGN(const std::size_t variant, read_variant_identifier(found->second, spec.variants));
  entries.entries.erase(found);
  return variant;
}

}  // namespace detail

}  // namespace tessaly::yaml
