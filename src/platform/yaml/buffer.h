#pragma once
// Buffered values: sections whose variant is named by a key inside their own mapping are first
// copied into typed values (by the plain-scalar resolution) and then read from that copy. Each
// buffered value keeps the mark of the node it was copied from: a read from a buffer places its
// errors at the value they concern, as a direct read does at the node, and the enclosing direct
// read gives them its path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml/reader.h"

namespace tessaly::yaml {

struct BufferedEntry;

struct Buffered {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Text, Sequence, Mapping };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<Buffered> items;         // Sequence
  std::vector<BufferedEntry> entries;  // Mapping, in document order
  // Copied from the document: the node it was copied from (as written, may be an alias), that
  // node's mark (of the anchored node for an alias; none for a value made in code), and for a
  // mapping the reader's list of skipped keys, where a record read from it notes its own.
  Node origin;
  std::optional<Mark> mark;
  SkippedKeys* skipped = nullptr;

  static Buffered make_text(std::string value);
};

struct BufferedEntry {
  Buffered first;  // the key
  Buffered second;
};

inline Buffered Buffered::make_text(std::string value) {
  Buffered out;
  out.kind = Kind::Text;
  out.text = std::move(value);
  return out;
}

// Gives `error` the position of `value` (its mark, or none) unless it has a position already;
// the path is left to the enclosing direct read.
ReadError& place(ReadError& error, const Buffered& value);
template <typename T>
Read<T> place(Read<T>&& result, const Buffered& value) {
  if (!result) {
    place(result.error(), value);
  }
  return std::move(result);
}
// An error at `value`.
tl::unexpected<ReadError> fail_at(const Buffered& value, std::string message);

// Copies a node into a buffered value (depth counted; a local tag anywhere fails).
Read<Buffered> buffer_node(Reader& reader, Node node);

// "unit value", "boolean `true`", "integer `1`", "floating point `1.5`", "string \"a\"",
// "sequence", "map"; scalars by their kind alone with Shown::Kind.
std::string describe(const Buffered& value, Shown shown = Shown::Value);

// Scalars from a buffer: values are typed already; errors are placed at the value. A text read
// with Shown::Kind (a secret) names a value of another type by its kind alone.
Read<std::string> read_text(const Buffered& value, Shown shown = Shown::Value);
Read<std::string> read_path(const Buffered& value);
Read<bool> read_bool(const Buffered& value);
Read<std::uint64_t> read_unsigned(const Buffered& value, std::uint64_t max, std::string_view kind);

// A variant name given as a text or as an index in declaration order.
Read<std::size_t> read_variant_identifier(const Buffered& value, const Variants& variants);

struct BufferedChoice {
  std::size_t index = 0;
  const Buffered* body = nullptr;  // null for a variant named by a bare text
};
// An enumeration named outside its value, inside a buffer: a text, or a mapping with one entry
// whose key names the variant and whose value is its body (null or {} for a variant without
// fields).
Read<BufferedChoice> read_variant(const Buffered& value, const Variants& variants);

// The description of an enumeration whose variant is named by a key inside its own mapping.
struct TaggedSpec {
  std::string_view name;     // "internally tagged enum Infrastructure"
  std::string_view tag_key;  // "type"
  Variants variants;
  // Keys of a flattened record whose values are secrets: buffering them shows no scalar in an
  // error ("invalid value: string, expected an integer" for a tag the text does not fit).
  std::span<const std::string_view> secret_keys = {};
};

// The result of the first stage: the chosen variant and the other entries (a buffered mapping),
// or the other elements of a sequence form (a buffered sequence).
struct Tagged {
  std::size_t variant = 0;
  Buffered content;
};

// First stage from the document (errors placed at the node); the caller reads the variant's
// record from `content`, which has the mark of the node (errors placed at the buffered values
// they concern, with the path of the enclosing direct read).
Read<Tagged> read_tagged(Reader& reader, Node node, const TaggedSpec& spec);
// Both stages from a buffered value (errors placed at the buffered values they concern).
Read<Tagged> read_tagged(const Buffered& value, const TaggedSpec& spec);

// A flattened record: a mapping (or an empty plain scalar) whose entries hold the tag key and
// the variant's keys. Keys are buffered as texts. `stage2(variant, rest)` reads the variant's
// record from `rest` (which has the node's mark). Errors of the tag and of stage 2 are placed at
// the buffered value they concern and take the node's path. `record_name` is the expectation
// when the node is no mapping ("struct CertManagerInput").
template <typename T, typename F>
Read<T> read_flattened(Reader& reader, Node node, std::string_view record_name,
                       const TaggedSpec& spec, F&& stage2);

namespace detail {
// The buffered entries of a flattened record, keys as texts; the values under `secret_keys`
// buffered as secrets.
Read<Buffered> buffer_flattened(Reader& reader, Node resolved, std::string_view record_name,
                                std::span<const std::string_view> secret_keys);
// Finds and removes the tag entry; the variant it names.
Read<std::size_t> take_tag(Buffered& entries, const TaggedSpec& spec);
}  // namespace detail

template <typename T, typename F>
Read<T> read_flattened(Reader& reader, Node node, std::string_view record_name,
                       const TaggedSpec& spec, F&& stage2) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<T> {
    TRY_ASSIGN(Buffered entries,
               detail::buffer_flattened(reader, resolved, record_name, spec.secret_keys));
    TRY_ASSIGN(const std::size_t variant, detail::take_tag(entries, spec));
    return stage2(variant, std::as_const(entries));
  }();
  return reader.stamp(std::move(result), resolved);
}

}  // namespace tessaly::yaml
