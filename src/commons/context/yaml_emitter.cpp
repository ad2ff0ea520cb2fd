/*
 * Wraps libyaml's event emitter so that callers build a YAML document through method calls, with
 * the text collected in memory. The constructor opens the stream and an implicit document. Each
 * builder method initialises one event and passes it to emit, and finish closes the document and
 * the stream once, then returns the text. State holds the libyaml emitter, the output string it
 * appends to and the first error. Once that error is set, every later event is dropped and finish
 * returns the error.
 */
#include "commons/context/yaml_emitter.h"

#include <yaml.h>

#include <optional>

#include "platform/yaml/scalar.h"

namespace tessaly {

struct YamlEmitter::State {
  yaml_emitter_t emitter{};
  std::string output;
  // Holds the first failure only: emit and fail never replace an error that is already stored.
  std::optional<Error> error;
  // Set by the first finish, so calling finish again emits no second set of end events and returns
  // the same text or error.
  bool finished = false;
};

namespace {

// Output callback for libyaml: each chunk is appended to State's string, and returning 1 tells
// libyaml the write succeeded.
int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

yaml_char_t* chars(std::string_view text) {
  // libyaml takes non-const pointers but does not write through them.
  return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
}

}  // namespace

// Hands one initialised event to the emitter; after a failure the event is only released.
void YamlEmitter::emit(bool initialized, yaml_event_s& event) {
  // After a failure an initialised event is still released so its memory is freed. An event that
  // failed to initialise is left untouched.
  if (m_state->error) {
    if (initialized) yaml_event_delete(&event);
    return;
  }
  if (!initialized) {
    m_state->error = Error("the YAML writer is out of memory");
  } else if (!yaml_emitter_emit(&m_state->emitter, &event)) {
    // problem is libyaml's own description of the failure and may be null, hence the fallback
    // text.
    const char* problem = m_state->emitter.problem;
    m_state->error = Error(problem != nullptr ? problem : "the YAML writer failed");
  }
}

YamlEmitter::YamlEmitter() : m_state(std::make_unique<State>()) {
  yaml_emitter_initialize(&m_state->emitter);
  yaml_emitter_set_output(&m_state->emitter, append_output, &m_state->output);
  yaml_emitter_set_unicode(&m_state->emitter, 1);
  // A width of -1 stops libyaml from wrapping long texts onto several lines, and unicode mode
  // writes non-ASCII characters as they are instead of escaping them.
  yaml_emitter_set_width(&m_state->emitter, -1);
  {
    yaml_event_t event{};
    emit(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) != 0, event);
  }
  {
    yaml_event_t event{};
    // The final 1 makes the document start implicit, so no "---" line is written.
    emit(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) != 0, event);
  }
}

YamlEmitter::~YamlEmitter() { yaml_emitter_delete(&m_state->emitter); }

void YamlEmitter::begin_mapping(std::string_view tag) {
  const std::string tag_text(tag);
  {
    yaml_event_t event{};
    // tag_text gives libyaml the null-terminated string it expects, which a string_view need not
    // provide. With a tag the implicit flag is 0 so the tag is written; without one the tag is
    // null and the flag is 1.
    emit(yaml_mapping_start_event_initialize(&event, nullptr,
                                             tag.empty() ? nullptr : chars(tag_text),
                                             tag.empty() ? 1 : 0, YAML_BLOCK_MAPPING_STYLE) != 0,
         event);
  }
}

void YamlEmitter::end_mapping() {
  {
    yaml_event_t event{};
    emit(yaml_mapping_end_event_initialize(&event) != 0, event);
  }
}

void YamlEmitter::begin_sequence() {
  {
    yaml_event_t event{};
    emit(yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                              YAML_BLOCK_SEQUENCE_STYLE) != 0,
         event);
  }
}

void YamlEmitter::end_sequence() {
  {
    yaml_event_t event{};
    emit(yaml_sequence_end_event_initialize(&event) != 0, event);
  }
}

void YamlEmitter::text(std::string_view value) {
  yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
  // A multi-line value goes into a literal block so that its line breaks read back as written.
  // Otherwise, a value whose plain form would read as another type, such as "true", "null" or
  // "123", is single-quoted so it stays a string.
  if (value.find('\n') != std::string_view::npos) {
    style = YAML_LITERAL_SCALAR_STYLE;
  } else if (yaml::plain_reads_as_other(value)) {
    style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
  }
  {
    yaml_event_t event{};
    // The length is passed explicitly, so value needs no terminator. The two 1s mark the scalar as
    // implicit in both plain and quoted form, so no tag is written.
    emit(yaml_scalar_event_initialize(&event, nullptr, nullptr, chars(value),
                                      static_cast<int>(value.size()), 1, 1, style) != 0,
         event);
  }
}

void YamlEmitter::plain(std::string_view value) {
  {
    yaml_event_t event{};
    emit(yaml_scalar_event_initialize(&event, nullptr, nullptr, chars(value),
                                      static_cast<int>(value.size()), 1, 1,
                                      YAML_PLAIN_SCALAR_STYLE) != 0,
         event);
  }
}

void YamlEmitter::null() { plain("null"); }

// The number is written as its decimal digits in plain style, so 42 comes out as 42 and reads back
// as an integer.
void YamlEmitter::number(std::uint64_t value) { plain(std::to_string(value)); }

// An earlier error, from emit or an earlier fail, is kept in place of this one.
void YamlEmitter::fail(Error error) {
  if (!m_state->error) m_state->error = std::move(error);
}

Result<std::string> YamlEmitter::finish() {
  if (!m_state->finished) {
    m_state->finished = true;
    {
      yaml_event_t event{};
      emit(yaml_document_end_event_initialize(&event, 1) != 0, event);
    }
    {
      yaml_event_t event{};
      emit(yaml_stream_end_event_initialize(&event) != 0, event);
    }
  }
  // Any text already produced is discarded when anything failed.
  if (m_state->error) return *m_state->error;
  std::string out = m_state->output;
  // After a keep-chomped literal at the end libyaml closes the document with "...": the text
  // reads back the same without it.
  constexpr std::string_view k_end_marker = "...\n";
  // Only an exact trailing "...\n" is removed (four characters); any other ending is kept.
  if (out.ends_with(k_end_marker)) out.resize(out.size() - k_end_marker.size());
  return out;
}

}  // namespace tessaly
