#include "platform/yaml/document.h"

#include <yaml.h>

#include <fmt/format.h>

#include <unordered_map>

#include "support/text.h"

namespace tessaly::yaml {

namespace {

// Collections open at once while loading. Readers stop at 128 levels; values nested deeper are
// only ever skipped, and this bounds what skipping them costs.
constexpr std::size_t k_max_parse_depth = 1024;

std::string mark_text(Mark mark) {
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

Mark to_mark(const yaml_mark_t& mark) {
  return Mark{static_cast<std::uint32_t>(mark.line), static_cast<std::uint32_t>(mark.column)};
}

ScalarStyle to_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

}  // namespace

std::string SyntaxError::text() const {
  std::string out = problem;
  if (problem_offset) {
    out += fmt::format(" at position {}", *problem_offset);
  } else if (problem_mark) {
    out += mark_text(*problem_mark);
  }
  if (!context.empty()) {
    out += ", ";
    out += context;
    if (context_mark && context_mark != problem_mark) {
      out += mark_text(*context_mark);
    }
  }
  return out;
}

// Drives one libyaml parser over a stream, one document at a time.
class Loader {
 public:
  explicit Loader(std::string_view text, InputEncoding encoding = InputEncoding::Utf8)
      : m_text(text) {
    yaml_parser_initialize(&m_parser);
    yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    if (encoding == InputEncoding::Utf8) {
      yaml_parser_set_encoding(&m_parser, YAML_UTF8_ENCODING);
    }
  }
  ~Loader() { yaml_parser_delete(&m_parser); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Loads the next document. Returns false when the stream has none left (or failed before
  // one started; then `doc` holds the syntax error and no events).
  bool next_document(Document& doc) {
    yaml_event_t event;
    if (m_stream_start) {
      m_stream_start = false;
      if (!parse(event, doc)) {
        return false;
      }
      yaml_event_delete(&event);  // stream start
    }
    if (!parse(event, doc)) {
      return false;
    }
    const yaml_event_type_t type = event.type;
    yaml_event_delete(&event);
    if (type != YAML_DOCUMENT_START_EVENT) {
      m_finished = true;
      return false;
    }
    load_nodes(doc);
    return true;
  }

  // After a document: whether another one starts (a syntax error met here is remembered).
  void look_for_more(Document& doc) {
    if (doc.m_syntax_error || m_finished) {
      return;
    }
    yaml_event_t event;
    if (!parse(event, doc)) {
      return;
    }
    doc.m_more_documents = event.type == YAML_DOCUMENT_START_EVENT;
    yaml_event_delete(&event);
  }

  // The synthetic root of an empty stream: an empty plain scalar at the end of the text.
  void make_empty(Document& doc) {
    doc.m_empty = true;
    Event empty;
    empty.mark = m_end_mark;
    doc.m_events.push_back(empty);
  }

  bool failed() const { return m_failed; }

  // Room for a document that is the whole text: most texts have an event per 4 to 8 bytes, and
  // less scalar text than source.
  void reserve_for_whole_text(Document& doc) const {
    doc.m_events.reserve(m_text.size() / 6 + 16);
    doc.m_arena.reserve(m_text.size());
  }

 private:
  bool parse(yaml_event_t& event, Document& doc) {
    if (m_failed) {
      return false;
    }
    if (yaml_parser_parse(&m_parser, &event) == 0) {
      m_failed = true;
      SyntaxError error;
      error.problem = m_parser.problem != nullptr ? m_parser.problem : "unknown error";
      if (m_parser.error == YAML_READER_ERROR) {
        error.problem_offset = count_code_points(m_text.substr(0, m_parser.problem_offset));
      } else {
        error.problem_mark = to_mark(m_parser.problem_mark);
      }
      if (m_parser.context != nullptr) {
        error.context = m_parser.context;
        error.context_mark = to_mark(m_parser.context_mark);
      }
      doc.m_syntax_error = std::move(error);
      return false;
    }
    if (event.type == YAML_STREAM_END_EVENT) {
      m_end_mark = to_mark(event.start_mark);
    }
    return true;
  }

  Slice store(Document& doc, const unsigned char* data, std::size_t size) {
    Slice slice{static_cast<std::uint32_t>(doc.m_arena.size()), static_cast<std::uint32_t>(size)};
    if (size > 0) {
      doc.m_arena.append(reinterpret_cast<const char*>(data), size);
    }
    return slice;
  }

  Slice store(Document& doc, const unsigned char* text) {
    if (text == nullptr) {
      return {};
    }
    return store(doc, text, std::char_traits<char>::length(reinterpret_cast<const char*>(text)));
  }

  void remember_anchor(Document& doc, const unsigned char* anchor) {
    if (anchor != nullptr) {
      m_anchors[reinterpret_cast<const char*>(anchor)] =
          static_cast<std::uint32_t>(doc.m_events.size());
    }
  }

  // Reads the events of one document up to its end, or up to a syntax error.
  void load_nodes(Document& doc) {
    m_anchors.clear();
    std::vector<std::uint32_t> open;
    yaml_event_t event;
    bool done = false;
    while (!done && parse(event, doc)) {
      Event out;
      out.mark = to_mark(event.start_mark);
      bool keep = true;
      switch (event.type) {
        case YAML_SCALAR_EVENT:
          out.kind = EventKind::Scalar;
          out.style = to_style(event.data.scalar.style);
          out.tag = store(doc, event.data.scalar.tag);
          out.value = store(doc, event.data.scalar.value, event.data.scalar.length);
          remember_anchor(doc, event.data.scalar.anchor);
          break;
        case YAML_ALIAS_EVENT: {
          const auto found = m_anchors.find(reinterpret_cast<const char*>(event.data.alias.anchor));
          if (found == m_anchors.end()) {
            // libyaml accepts an alias to an anchor never defined before it.
            doc.m_syntax_error = SyntaxError{"unknown anchor", out.mark, {}, {}, {}};
            m_failed = true;
            keep = false;
            done = true;
            break;
          }
          out.kind = EventKind::Alias;
          out.link = found->second;
          out.value = store(doc, event.data.alias.anchor);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
          out.kind = sequence ? EventKind::SequenceStart : EventKind::MappingStart;
          out.tag =
              store(doc, sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag);
          remember_anchor(
              doc, sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor);
          if (open.size() >= k_max_parse_depth) {
            // libyaml's scanner spends time proportional to the flow depth on every token, so a
            // text of a million "[" would take hours; nothing can read a value this deep.
            doc.m_syntax_error = SyntaxError{"recursion limit exceeded", out.mark, {}, {}, {}};
            m_failed = true;
            keep = false;
            done = true;
            break;
          }
          open.push_back(static_cast<std::uint32_t>(doc.m_events.size()));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          out.kind = event.type == YAML_SEQUENCE_END_EVENT ? EventKind::SequenceEnd
                                                           : EventKind::MappingEnd;
          if (!open.empty()) {
            doc.m_events[open.back()].link = static_cast<std::uint32_t>(doc.m_events.size());
            open.pop_back();
          }
          break;
        default:  // document end
          keep = false;
          done = true;
          break;
      }
      yaml_event_delete(&event);
      if (keep) {
        doc.m_events.push_back(out);
      }
    }
    // Collections left open by a syntax error end at the end of the array.
    for (const std::uint32_t index : open) {
      doc.m_events[index].link = static_cast<std::uint32_t>(doc.m_events.size());
    }
  }

  std::string_view m_text;
  yaml_parser_t m_parser;
  std::unordered_map<std::string, std::uint32_t> m_anchors;
  Mark m_end_mark;
  bool m_stream_start = true;
  bool m_failed = false;
  bool m_finished = false;
};

Document load_document(std::string_view text) {
  Document doc;
  Loader loader(text);
  loader.reserve_for_whole_text(doc);
  if (loader.next_document(doc)) {
    loader.look_for_more(doc);
  } else if (!loader.failed()) {
    loader.make_empty(doc);
  }
  return doc;
}

std::vector<Document> load_all_documents(std::string_view text, InputEncoding encoding) {
  std::vector<Document> docs;
  Loader loader(text, encoding);
  while (true) {
    Document doc;
    const bool loaded = loader.next_document(doc);
    if (loaded || doc.syntax_error()) {
      docs.push_back(std::move(doc));
    }
    if (!loaded || loader.failed()) {
      break;
    }
  }
  return docs;
}

}  // namespace tessaly::yaml
