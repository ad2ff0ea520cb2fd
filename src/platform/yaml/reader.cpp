/*
 * Implements the reader's out-of-line steps and the direct reads of scalars, optional values and
 * enumerations over a Document's flat event array. resolve_other follows aliases against an
 * expansion budget, and enter spends one unit of nesting depth per collection. after and
 * child_count move between siblings by jumping from a collection's start event to its end. Errors
 * are built unplaced and receive the current path and a node's mark through stamp, either at once
 * via error_at or when a caller wraps a whole read.
 */
#include "platform/yaml/reader.h"

#include <fmt/format.h>

namespace tessaly::yaml {

// Marked placed and located so stamp never overwrites it: past the last event there is no node
// whose mark or path could be given.
ReadError truncated_error() {
  ReadError error("unexpected end of events");
  error.truncated = true;
  error.placed = true;
  error.located = true;
  return error;
}

bool Reader::is_empty_plain(Node node) const {
  const Event& ev = event(node);
  return ev.kind == EventKind::Scalar && ev.style == ScalarStyle::Plain && ev.value.size == 0;
}

// An index past the events means the text ended before this node. Each alias resolved costs one
// expansion; with 10 node events the budget is 1000, so the 1001st alias fails. The alias's link
// is returned without being checked again.
Read<Node> Reader::resolve_other(Node node) {
  const auto& events = m_doc->events();
  if (node.index >= events.size()) {
    return tl::unexpected(truncated_error());
  }
  const Event& ev = events[node.index];
  if (ev.kind != EventKind::Alias) {
    return node;
  }
  ++m_aliases;
  if (m_aliases > k_alias_factor * m_doc->node_event_count()) {
    return tl::unexpected(error_at(node, std::string(k_repetition_limit)));
  }
  return Node{ev.link};
}

// m_depth starts at k_max_depth (128), so the 129th collection entered while all the outer Level
// guards are still alive fails. A guard adds the level back when it is destroyed.
Read<Reader::Level> Reader::enter(Node node) {
  if (m_depth == 0) {
    return tl::unexpected(error_at(node, std::string(k_recursion_limit)));
  }
  --m_depth;
  return Level(this);
}

// Only an error without a path is touched, and a node outside the events leaves it as it is. A
// placed error, such as a truncated one or one from a buffer, keeps its own mark.
ReadError& Reader::stamp(ReadError& error, Node node) const {
  if (!error.located && node.index < m_doc->events().size()) {
    error.located = true;
    error.path = path_text(m_frames);
    if (!error.placed) {
      error.placed = true;
      error.mark = event(node).mark;
    }
  }
  return error;
}

// A collection's start event links to its end event, so a mapping starting at 4 and ending at 9
// gives 10. A scalar or alias takes one event.
std::uint32_t Reader::after(Node node) const {
  const Event& ev = event(node);
  if (ev.kind == EventKind::SequenceStart || ev.kind == EventKind::MappingStart) {
    return ev.link + 1;
  }
  return node.index + 1;
}

// A key and its value count separately, so a mapping of 3 entries gives 6. A truncated collection
// yields the number of children seen before the events ran out.
std::size_t Reader::child_count(Node node) const {
  const auto& events = m_doc->events();
  std::size_t count = 0;
  for (std::uint32_t i = node.index + 1; i < events.size(); i = after(Node{i})) {
    const EventKind kind = events[i].kind;
    if (kind == EventKind::SequenceEnd || kind == EventKind::MappingEnd) {
      break;
    }
    ++count;
  }
  return count;
}

// Shown::Kind set on the reader overrides whatever `shown` the caller passes.
std::string Reader::describe(Node node, Tags tags, Shown shown) const {
  const Event& ev = event(node);
  if (tags == Tags::Describe && has_local_tag(node)) {
    return "enum";
  }
  switch (ev.kind) {
    case EventKind::SequenceStart:
      return "sequence";
    case EventKind::MappingStart:
      return "map";
    default: {
      const std::string_view text = value(node);
      return yaml::describe(resolve_scalar(text, tag(node), ev.style).scalar, text,
                            m_shown == Shown::Kind ? Shown::Kind : shown);
    }
  }
}

namespace {

// Backs read_text and read_path. Any scalar's text is accepted whatever its style or tag, and the
// type error describes the node with its tags ignored.
Read<std::string> read_scalar_text(Reader& reader, Node node, std::string_view expected) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  if (!reader.is_scalar(resolved)) {
    return tl::unexpected(reader.error_at(
        resolved, invalid_type(reader.describe(resolved, Reader::Tags::Ignore), expected)));
  }
  return std::string(reader.value(resolved));
}

// A plain scalar, or a literal block carrying the standard tag `tag`, is read by its text.
bool readable_as(Reader& reader, Node node, std::string_view tag) {
  const Event& ev = reader.event(node);
  return ev.kind == EventKind::Scalar &&
         (ev.style == ScalarStyle::Plain ||
          (ev.style == ScalarStyle::Literal && reader.tag(node) == tag));
}

}  // namespace

// The node is used as given and is not resolved here. A mismatch is returned unplaced, so the
// caller must stamp it.
Read<Scalar> read_scalar(Reader& reader, Node node, Shown shown) {
  const std::string_view text = reader.value(node);
  const Resolved resolved = resolve_scalar(text, reader.tag(node), reader.event(node).style);
  if (!resolved.mismatch.empty()) {
    const bool by_kind = shown == Shown::Kind || reader.shown() == Shown::Kind;
    return fail(
        invalid_value(by_kind ? "string" : "string " + debug_quote(text), resolved.mismatch));
  }
  return resolved.scalar;
}

Read<std::string> read_text(Reader& reader, Node node) {
  return read_scalar_text(reader, node, "a string");
}

Read<std::string> read_path(Reader& reader, Node node) {
  return read_scalar_text(reader, node, "path string");
}

// If either the style and tag check or parse_bool_word fails, the result is the same type error.
Read<bool> read_bool(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  bool value = false;
  if (readable_as(reader, resolved, k_tag_bool) && parse_bool_word(reader.value(resolved), value)) {
    return value;
  }
  return tl::unexpected(reader.error_at(
      resolved, invalid_type(reader.describe(resolved, Reader::Tags::Ignore), "a boolean")));
}

// The text is resolved as plain even when it is a literal block tagged !!int. Any kind other than
// Unsigned, such as a negative number, gives a type error. Too large a value gives a value error
// naming the number.
Read<std::uint64_t> read_unsigned(Reader& reader, Node node, std::uint64_t max,
                                  std::string_view kind) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  if (readable_as(reader, resolved, k_tag_int)) {
    const Scalar scalar = resolve_plain(reader.value(resolved));
    if (scalar.kind == Scalar::Kind::Unsigned) {
      if (scalar.unsigned_value > max) {
        return tl::unexpected(reader.error_at(
            resolved, invalid_value(fmt::format("integer `{}`", scalar.unsigned_value), kind)));
      }
      return scalar.unsigned_value;
    }
  }
  return tl::unexpected(reader.error_at(
      resolved, invalid_type(reader.describe(resolved, Reader::Tags::Ignore), kind)));
}

// Under !!null, both empty text and a word that is not a null word fail. Empty plain text under
// any other tag counts as none, but a null word counts as none only when untagged.
Read<bool> is_none(Reader& reader, Node node, Shown shown) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  const Event& ev = reader.event(resolved);
  if (ev.kind != EventKind::Scalar || ev.style != ScalarStyle::Plain) {
    return false;
  }
  const std::string_view text = reader.value(resolved);
  const std::string_view tag = reader.tag(resolved);
  if (tag == k_tag_null) {
    if (text.empty() || !is_null_word(text)) {
      return tl::unexpected(reader.error_at(
          resolved, invalid_value(reader.describe(resolved, Reader::Tags::Ignore, shown), "null")));
    }
    return true;
  }
  if (text.empty()) {
    return true;
  }
  return tag.empty() && is_null_word(text);
}

// Exact names are checked before aliases, so a name wins over an alias spelled the same way.
Read<std::size_t> Variants::find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  for (const VariantAlias& alias : aliases) {
    if (alias.name == name) {
      return alias.index;
    }
  }
  // Every name a variant answers to, each variant's aliases after its name.
  std::vector<std::string_view> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected.push_back(names[i]);
    for (const VariantAlias& alias : aliases) {
      if (alias.index == i) {
        expected.push_back(alias.name);
      }
    }
  }
  return fail(unknown_variant(name, expected));
}

Read<VariantChoice> read_variant(Reader& reader, Node node, const Variants& variants) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  const auto choose = [&](std::string_view name) { return variants.find(name); };
  // Wrapped in a lambda so every failure inside is stamped once, at the resolved node.
  auto result = [&]() -> Read<VariantChoice> {
    const std::string_view tag = reader.tag(resolved);
    if (is_local_tag(tag)) {
      // Drops the tag's first character unless the tag is one character long, so "!Token" looks up
      // "Token".
      TRY_ASSIGN(const std::size_t index, choose(tag.size() == 1 ? tag : tag.substr(1)));
      if (!variants.has_fields(index)) {
        const Event& ev = reader.event(resolved);
        const std::string_view text = reader.value(resolved);
        // A variant without fields named by a tag takes no body, only a plain null word.
        if (ev.kind != EventKind::Scalar || ev.style != ScalarStyle::Plain || !is_null_word(text)) {
          return fail(invalid_value(reader.describe(resolved, Reader::Tags::Ignore), "null"));
        }
      }
      return VariantChoice{index, resolved};
    }
    if (!reader.is_scalar(resolved)) {
      return fail(invalid_type(reader.describe(resolved), "a YAML tag starting with '!'"));
    }
    TRY_ASSIGN(const std::size_t index, choose(reader.value(resolved)));
    // A bare scalar can name only a variant without fields.
    if (variants.has_fields(index)) {
      return fail(invalid_type("unit variant", "struct variant"));
    }
    return VariantChoice{index, resolved};
  }();
  return reader.stamp(std::move(result), resolved);
}

}  // namespace tessaly::yaml
