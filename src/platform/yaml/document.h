#pragma once
// A parsed YAML document as a compact array of events (syntax only: kinds, marks, scalar styles,
// tags, anchors, aliases), loaded with libyaml. Readers walk it by index (see reader.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::yaml {

// A position in the text, counted from 0.
struct Mark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

enum class EventKind : std::uint8_t {
  Scalar,
  Alias,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd
};

enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// A slice of the document's string arena.
struct Slice {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct Event {
  EventKind kind = EventKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;
  Mark mark;
  Slice tag;    // empty: no tag
  Slice value;  // scalar text; anchor name of an alias
  // Collection start: index of the matching end event (the event count when the text ended
  // early). Alias: index of the anchored event.
  std::uint32_t link = 0;
};

// A syntax error of the parser, or the "unknown anchor" error found while loading.
struct SyntaxError {
  std::string problem;
  std::optional<Mark> problem_mark;           // none for reader errors (bad bytes)
  std::optional<std::size_t> problem_offset;  // reader errors: offset in characters
  std::string context;
  std::optional<Mark> context_mark;

  // "problem at line L column C, context at line L column C" (see the .cpp for the exact rules).
  std::string text() const;
};

// What reading an empty stream (no document at all) gives.
enum class EmptyStream : std::uint8_t {
  EmptyDocument,  // an empty plain scalar at the end of the text
  Error,          // "EOF while parsing a value"
};

class Document {
 public:
  const std::vector<Event>& events() const { return m_events; }
  std::string_view text(Slice slice) const { return {m_arena.data() + slice.offset, slice.size}; }
  // Index of the root node's event. Equal to events().size() when the text ended before it.
  std::uint32_t root() const { return 0; }
  // The stream held no document; the root is a synthetic empty plain scalar.
  bool is_empty() const { return m_empty; }
  // Scalar, alias and collection start/end events: the base of the alias repetition limit.
  std::size_t node_event_count() const { return m_events.size(); }
  const std::optional<SyntaxError>& syntax_error() const { return m_syntax_error; }
  // A further document follows this one in the stream.
  bool has_more_documents() const { return m_more_documents; }

 private:
  friend class Loader;
  std::vector<Event> m_events;
  std::string m_arena;
  std::optional<SyntaxError> m_syntax_error;
  bool m_empty = false;
  bool m_more_documents = false;
};

// How the loader takes the bytes of a text: always as UTF-8 (a BOM is skipped), or by its byte
// order mark (UTF-8 without one; UTF-16 LE or BE with one), as libyaml detects it.
enum class InputEncoding : std::uint8_t { Utf8, Detect };

// Loads the first document of `text`, up to its end or up to a syntax error (remembered in the
// document). Then looks for a further document; a syntax error met there is remembered too.
// Never fails: every problem is remembered and reported by the reader with its precedence.
Document load_document(std::string_view text);

// Loads every document of the stream; a syntax error ends the stream in the document it hits.
// An empty stream gives no documents.
std::vector<Document> load_all_documents(std::string_view text,
                                         InputEncoding encoding = InputEncoding::Utf8);

}  // namespace tessaly::yaml
