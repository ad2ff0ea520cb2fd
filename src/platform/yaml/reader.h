#pragma once
// Reader: walks a loaded Document with the reading context (path, remaining depth, alias
// expansions) and the direct reads of scalars, sequences, optional values and enumerations named
// by a local tag. Records are in record.h, buffered sections in buffer.h.
//
// The placing rule: every direct read of a node stamps that node's mark and path on an error
// that has none yet (Reader::stamp); optional reads stamp nothing. Reads from a buffer give the
// mark of the node their value was copied from (buffer.h), and the enclosing direct read the path.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml/document.h"
#include "platform/yaml/read_error.h"
#include "platform/yaml/scalar.h"
#include "support/result.h"

namespace tessaly::yaml {

// A position in the event array; may be an alias until resolved.
struct Node {
  std::uint32_t index = 0;
};

inline constexpr std::size_t k_max_depth = 128;
inline constexpr std::size_t k_alias_factor = 100;

// A mapping entry that a record skipped because none of its fields selects the key
// (UnknownKeys::Skip, not set aside).
struct SkippedKey {
  Node key;                     // the entry's key as written (may be an alias)
  std::string_view suggestion;  // a key of that record close to it, or empty
};
using SkippedKeys = std::vector<SkippedKey>;

class Reader {
 public:
  // With Shown::Kind every message of this reader names scalars by their kind alone, never by
  // their text (a document that may hold secrets anywhere).
  explicit Reader(const Document& doc, Shown shown = Shown::Value) : m_doc(&doc), m_shown(shown) {}

  Shown shown() const { return m_shown; }

  // Where records note the keys they skip; none (the default) notes nothing. The list is shared
  // by copies of this reader and must outlive the reading.
  void collect_skipped(SkippedKeys* into) { m_skipped = into; }
  SkippedKeys* skipped() const { return m_skipped; }

  const Document& document() const { return *m_doc; }
  Node root() const { return Node{m_doc->root()}; }
  const Event& event(Node node) const { return m_doc->events()[node.index]; }
  std::string_view value(Node node) const { return m_doc->text(event(node).value); }
  std::string_view tag(Node node) const { return m_doc->text(event(node).tag); }
  bool has_local_tag(Node node) const { return is_local_tag(tag(node)); }
  bool is_scalar(Node node) const { return event(node).kind == EventKind::Scalar; }
  bool is_mapping(Node node) const { return event(node).kind == EventKind::MappingStart; }
  bool is_sequence(Node node) const { return event(node).kind == EventKind::SequenceStart; }
  // An empty plain scalar (a key with nothing after it, an empty document).
  bool is_empty_plain(Node node) const;

  // Follows an alias to its anchored node, counting the expansion against the repetition limit.
  // Fails "truncated" when the text ended (at a syntax error) before this node.
  Read<Node> resolve(Node node) {
    const auto& events = m_doc->events();
    if (node.index < events.size() && events[node.index].kind != EventKind::Alias) {
      return node;
    }
    return resolve_other(node);
  }

  // Takes one level of depth for a collection about to be read; fails with the recursion limit
  // at `node`. The level is given back when the returned guard goes.
  class Level {
   public:
    explicit Level(Reader* reader) : m_reader(reader) {}
    Level(Level&& other) noexcept : m_reader(std::exchange(other.m_reader, nullptr)) {}
    Level& operator=(Level&&) = delete;
    ~Level() {
      if (m_reader != nullptr) {
        ++m_reader->m_depth;
      }
    }

   private:
    Reader* m_reader;
  };
  Read<Level> enter(Node node);

  // Path frames for the value about to be read; popped when the guard goes.
  class Frame {
   public:
    explicit Frame(Reader* reader) : m_reader(reader) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { m_reader->m_frames.pop_back(); }

   private:
    Reader* m_reader;
  };
  [[nodiscard]] Frame key(std::string_view key) {
    m_frames.push_back(PathFrame{PathFrame::Kind::Key, key, 0});
    return Frame(this);
  }
  [[nodiscard]] Frame index(std::size_t index) {
    m_frames.push_back(PathFrame{PathFrame::Kind::Index, {}, index});
    return Frame(this);
  }
  [[nodiscard]] Frame unknown_key() {
    m_frames.push_back(PathFrame{PathFrame::Kind::Unknown, {}, 0});
    return Frame(this);
  }
  // The path frame for the value of a mapping entry whose key is `key_node` (resolved).
  [[nodiscard]] Frame entry(Node key_node) {
    return is_scalar(key_node) ? key(value(key_node)) : unknown_key();
  }

  // Gives `error` the current path unless it has one already, and the mark of `node` unless it
  // has a position already (one from a buffer, or none known).
  ReadError& stamp(ReadError& error, Node node) const;
  template <typename T>
  Read<T> stamp(Read<T>&& result, Node node) const {
    if (!result) {
      stamp(result.error(), node);
    }
    return std::move(result);
  }
  ReadError error_at(Node node, std::string message) const {
    ReadError error(std::move(message));
    stamp(error, node);
    return error;
  }

  // The index just past the value at `node` (not resolved): skips a collection whole, without
  // depth, alias expansion or examination.
  std::uint32_t after(Node node) const;
  // The number of nodes directly inside the collection at `node` (resolved; keys and values
  // both count), up to the end of the events: a size to reserve.
  std::size_t child_count(Node node) const;

  // Calls fn(key, value) for each entry of the mapping at `node` (resolved, a mapping start);
  // neither is resolved. Fails "truncated" when the text ends inside the mapping.
  template <typename F>
  Read<void> for_each_entry(Node node, F&& fn);
  // Calls fn(element, i) for each element of the sequence at `node` (resolved).
  template <typename F>
  Read<void> for_each_element(Node node, F&& fn);

  // The description of a node for messages: a scalar by the resolver (by its kind alone with
  // Shown::Kind), "sequence", "map", or "enum" for a node with a local tag unless tags are
  // ignored.
  enum class Tags : std::uint8_t { Describe, Ignore };
  std::string describe(Node node, Tags tags = Tags::Describe, Shown shown = Shown::Value) const;

 private:
  Read<void> truncated() const;
  // resolve() past the end of the events or at an alias.
  Read<Node> resolve_other(Node node);

  const Document* m_doc;
  Shown m_shown = Shown::Value;
  SkippedKeys* m_skipped = nullptr;
  std::vector<PathFrame> m_frames;
  std::size_t m_depth = k_max_depth;
  std::size_t m_aliases = 0;
};

ReadError truncated_error();

template <typename F>
Read<void> Reader::for_each_entry(Node node, F&& fn) {
  const auto& events = m_doc->events();
  std::uint32_t i = node.index + 1;
  while (true) {
    if (i >= events.size()) {
      return tl::unexpected(truncated_error());
    }
    if (events[i].kind == EventKind::MappingEnd) {
      return {};
    }
    const Node key{i};
    const Node value{after(key)};
    if (value.index >= events.size()) {
      return tl::unexpected(truncated_error());
    }
    TRY(fn(key, value));
    i = after(value);
  }
}

template <typename F>
Read<void> Reader::for_each_element(Node node, F&& fn) {
  const auto& events = m_doc->events();
  std::uint32_t i = node.index + 1;
  for (std::size_t n = 0;; ++n) {
    if (i >= events.size()) {
      return tl::unexpected(truncated_error());
    }
    if (events[i].kind == EventKind::SequenceEnd) {
      return {};
    }
    TRY(fn(Node{i}, n));
    i = after(Node{i});
  }
}

// The meaning of the scalar at `node` (resolved) by its tag and style; a standard tag that its
// text does not fit fails ("invalid value: string \"x\", expected an integer", or "string" alone
// with Shown::Kind), unplaced.
Read<Scalar> read_scalar(Reader& reader, Node node, Shown shown = Shown::Value);

// Direct reads of scalars. Each resolves the node and stamps its own errors.
// Text: any scalar's text as written (plain 123, true, ~ and the empty scalar included); its
// errors never show a scalar's value.
Read<std::string> read_text(Reader& reader, Node node);
// Same as a text; the expectation of its error is "path string".
Read<std::string> read_path(Reader& reader, Node node);
// The six plain boolean words (a literal block with the !!bool tag too).
Read<bool> read_bool(Reader& reader, Node node);
// An unsigned integer up to `max`; `kind` ("u16", "u32", "u64", "usize") names it in errors.
Read<std::uint64_t> read_unsigned(Reader& reader, Node node, std::uint64_t max,
                                  std::string_view kind);

// Whether the node reads as none for an optional value: the empty document, an empty plain
// scalar, an untagged plain null word, or !!null on a null word. !!null on any other text fails,
// showing that text unless `shown` is Shown::Kind.
Read<bool> is_none(Reader& reader, Node node, Shown shown = Shown::Value);

// Reads a sequence: fn(reader, element) for each element with the index on the path. An empty
// plain scalar is an empty sequence; anything else fails expecting "a sequence".
template <typename F>
Read<void> read_sequence(Reader& reader, Node node, F&& fn) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<void> {
    if (reader.is_sequence(resolved)) {
      TRY_ASSIGN(auto level, reader.enter(resolved));
      return reader.for_each_element(resolved, [&](Node element, std::size_t i) -> Read<void> {
        auto frame = reader.index(i);
        return fn(reader, element);
      });
    }
    if (reader.is_empty_plain(resolved)) {
      return {};
    }
    return fail(invalid_type(reader.describe(resolved, Reader::Tags::Ignore), "a sequence"));
  }();
  return reader.stamp(std::move(result), resolved);
}

// A second name of variant `index`.
struct VariantAlias {
  std::string_view name;
  std::size_t index = 0;
};

// Variants of an enumeration, in declaration order; `with_fields` marks (bit i) the variants
// that carry a record.
struct Variants {
  std::span<const std::string_view> names;
  std::uint64_t with_fields = 0;
  std::span<const VariantAlias> aliases = {};

  bool has_fields(std::size_t i) const { return ((with_fields >> i) & 1U) != 0; }
  std::size_t count() const { return names.size(); }
  // The variant `name` selects, or the unrecognised-variant error.
  Read<std::size_t> find(std::string_view name) const;
};

struct VariantChoice {
  std::size_t index = 0;
  Node body;  // the tagged node (resolved); read it as the variant's record
};

// An enumeration named outside its value: a scalar names a variant without fields; a local tag
// names any variant (a variant without fields then needs an empty or null plain body).
Read<VariantChoice> read_variant(Reader& reader, Node node, const Variants& variants);

// Tries each reader on a copy of the reading context; the first success wins (the keys a failed
// attempt skipped are not kept). When all fail: "data did not match any variant of untagged enum
// {name}" at the node.
template <typename T, typename... F>
Read<T> read_untagged(Reader& reader, Node node, std::string_view name, F&&... attempts) {
  std::optional<Read<T>> found;
  const auto attempt = [&](auto& fn) {
    if (found && (found->has_value() || found->error().truncated)) {
      return;
    }
    Reader copy = reader;
    const std::size_t skipped_before = reader.skipped() ? reader.skipped()->size() : 0;
    Read<T> result = fn(copy, node);
    if (!result && reader.skipped()) {
      reader.skipped()->resize(skipped_before);
    }
    if (result || result.error().truncated) {
      found = std::move(result);
    }
  };
  (attempt(attempts), ...);
  if (found) {
    return std::move(*found);
  }
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  return tl::unexpected(reader.error_at(
      resolved, "data did not match any variant of untagged enum " + std::string(name)));
}

}  // namespace tessaly::yaml
