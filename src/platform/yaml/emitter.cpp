/*
 * Builds one YAML document as text by turning each call into a libyaml event and letting libyaml
 * write the result into m_out through append_output. The constructor opens the stream and
 * document, and finish() closes them and flushes. Between these, the begin/end, scalar and value
 * calls must nest properly. A stack of Level records follows each open collection so that an error
 * can name the path of the node at fault. The first failure is stored in m_error, and every later
 * call sees it and does nothing. The reads_as_number and yaml11_reads_as_other helpers decide when
 * a text needs single quotes so that it reads back as a text.
 */
#include "platform/yaml/emitter.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include <yaml.h>

#include <fmt/format.h>

#include "platform/yaml/read_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/scalar.h"

namespace tessaly::yaml {

namespace {

// libyaml's write handler: `data` is the std::string passed to yaml_emitter_set_output, and
// returning 1 tells libyaml the write succeeded, so output never fails at this step.
int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Plain, and any value not listed, map to libyaml's plain style; libyaml may still pick a quoted
// style when plain syntax cannot hold the text.
yaml_scalar_style_t to_libyaml(ScalarStyle style) {
  switch (style) {
    case ScalarStyle::SingleQuoted:
      return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case ScalarStyle::DoubleQuoted:
      return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case ScalarStyle::Literal:
      return YAML_LITERAL_SCALAR_STYLE;
    case ScalarStyle::Folded:
      return YAML_FOLDED_SCALAR_STYLE;
    default:
      return YAML_PLAIN_SCALAR_STYLE;
  }
}

// libyaml takes a tag as a C string; an untagged node (the common case) copies nothing.
class TagText {
 public:
  // m_tag points into m_text, so get() is only valid while this object lives; each caller keeps it
  // as a local through the event's initialize call. An empty tag leaves get() null, which libyaml
  // takes as no tag.
  explicit TagText(std::string_view tag) {
    if (!tag.empty()) {
      m_text.assign(tag);
      m_tag = reinterpret_cast<const yaml_char_t*>(m_text.c_str());
    }
  }
  const yaml_char_t* get() const { return m_tag; }

 private:
  std::string m_text;
  const yaml_char_t* m_tag = nullptr;
};

// The decimal text of an integer, in a buffer on the stack.
template <typename T>
class NumberText {
 public:
  // fmt::format_to writes no terminating zero; it returns the end pointer, and view() takes its
  // length from that.
  explicit NumberText(T value) : m_end(fmt::format_to(m_buffer, "{}", value)) {}
  std::string_view view() const { return {m_buffer, static_cast<std::size_t>(m_end - m_buffer)}; }

 private:
  // 24 bytes is enough for any 64-bit value: both INT64_MIN with its sign and UINT64_MAX take 20
  // characters.
  char m_buffer[24];
  char* m_end;
};

}  // namespace

namespace {

// Whether a YAML 1.1 reader may take the plain scalar for something other than a text: its
// boolean words, the merge and value keys, and anything number-shaped (a sign, then a digit or a
// point, then only characters of its integer, float, base-60 and timestamp forms). Errs on the
// side of quoting.
bool yaml11_reads_as_other(std::string_view text) {
  static constexpr std::string_view k_words[] = {
      "y",  "Y",   "yes", "Yes", "YES",  "n",    "N",    "no",    "No",    "NO",    "on", "On",
      "ON", "off", "Off", "OFF", "true", "True", "TRUE", "false", "False", "FALSE", "=",  "<<"};
  if (std::find(std::begin(k_words), std::end(k_words), text) != std::end(k_words)) {
    return true;
  }
  // The sign is dropped before the number test, so "+1:20" and "-.inf" are checked as "1:20" and
  // ".inf".
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    rest.remove_prefix(1);
  }
  // A lone "+" or "-" (or the empty text) is not number-shaped here.
  if (rest.empty()) {
    return false;
  }
  std::string lower(rest);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == ".inf" || lower == ".nan") {
    return true;
  }
  // The first character after the sign must be a digit or '.', and every character must be in the
  // list. So "1.0.0", "0x1F", "12:30" and "2001-12-14 21:59:43" give true, while "abc" and "e3"
  // give false. The space is in the list for the spaced timestamp form.
  const bool starts_numeric = (rest.front() >= '0' && rest.front() <= '9') || rest.front() == '.';
  return starts_numeric &&
         rest.find_first_not_of("0123456789abcdefABCDEFxXoObB_.:+-tTzZ ") == std::string_view::npos;
}

bool decimal(char c) { return c >= '0' && c <= '9'; }
bool hexadecimal(char c) { return decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool octal(char c) { return c >= '0' && c <= '7'; }
bool binary(char c) { return c == '0' || c == '1'; }

// The end of the run of digits and underscores at `at`.
std::size_t digit_run(std::string_view text, std::size_t at, bool (*is_digit)(char)) {
  while (at < text.size() && (is_digit(text[at]) || text[at] == '_')) ++at;
  return at;
}

// Stops a prefix followed only by underscores, such as "0x_" or "0b__", from counting as a number.
bool has_digit(std::string_view text, bool (*is_digit)(char)) {
  return std::any_of(text.begin(), text.end(), is_digit);
}

// An exponent, "[eE][-+]?[0-9]+" ("[pP]…" for hex floats), from `at` to the end; or nothing.
bool exponent_to_end(std::string_view text, std::size_t at, char lower_mark) {
  // Reaching the end with no exponent counts as a match. "e3" and "E+10" match, while "e", "e+"
  // and "e3x" do not. `lower_mark` must be given in lower case.
  if (at == text.size()) return true;
  if (std::tolower(static_cast<unsigned char>(text[at])) != lower_mark) return false;
  ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  return at < text.size() &&
         std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), decimal);
}

// `lower` must already be in lower case, since only `text` is lowered.
bool equals_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Whether a YAML 1.1 or 1.2 reader may take the plain scalar for a number: the core schema's
// forms (leading zeros included: "0123"), YAML 1.1's "_" and base 60, and what Go's number
// parsers accept ("09", "0x1p-2"). Texts that merely start with digits ("1.0.0", "10.0.0.1",
// "1a") are texts to all of them.
bool reads_as_number(std::string_view text) {
  std::string_view body = text;
  const bool signed_text = !body.empty() && (body.front() == '+' || body.front() == '-');
  if (signed_text) body.remove_prefix(1);
  if (body.empty()) return false;
  if (equals_lower(body, ".inf") || equals_lower(body, ".nan")) return true;
  // Go's float parser, behind kubectl's and Helm's readers: "+inf", "-Infinity".
  if (signed_text && (equals_lower(body, "inf") || equals_lower(body, "infinity"))) return true;
  // A prefixed form needs at least one character after "0o", "0b" or "0x". "0b" alone goes on to
  // the decimal test, where 'b' fails the exponent check and the text stays a text.
  if (body.size() > 2 && body[0] == '0') {
    const auto base = static_cast<char>(std::tolower(static_cast<unsigned char>(body[1])));
    const std::string_view digits = body.substr(2);
    if (base == 'o' || base == 'b') {
      const auto is_digit = base == 'o' ? octal : binary;
      // For example, "0o17" and "0b1_0" give true, while "0o8" and "0o_" give false. The octal and
      // binary cases return here and never reach the decimal test.
      return digit_run(body, 2, is_digit) == body.size() && has_digit(digits, is_digit);
    }
    if (base == 'x') {
      std::size_t at = digit_run(body, 2, hexadecimal);
      if (at == body.size()) return has_digit(digits, hexadecimal);
      // Go's hex floats: "0x1.8p3", "0x1p-2".
      if (body[at] == '.') at = digit_run(body, at + 1, hexadecimal);
      // Trace "0x1.8p3": the hex run ends at '.' (3), the fraction run ends at 'p' (5), the digits
      // "1.8" hold a hex digit, and "p3" is an exponent, so the result is true. "0x1." ends after
      // its fraction with no 'p', so the result is false. "0xg" has no hex digit, so it is false
      // as well.
      return at < body.size() && has_digit(body.substr(2, at - 2), hexadecimal) &&
             exponent_to_end(body, at, 'p');
    }
  }
  // Decimal: "[0-9][0-9_]*" with YAML 1.1's base-60 groups ("1:20"), then a fraction
  // (".5", "1.", "1._5"), then an exponent ("1e3").
  std::size_t at = 0;
  // A decimal text that lacks a whole part must have a fraction, so ".5" passes here while "e3" is
  // refused below.
  const bool whole = decimal(body[0]);
  if (whole) {
    at = digit_run(body, 0, decimal);
    // Each ':' must be followed by one or two digits. Trace "1:20": the run ends at 1, the group
    // starts at 2, '2' is at most '5' and '0' is a digit, so the scan jumps to 4, the end, and
    // gives true.
    while (at < body.size() && body[at] == ':') {
      const std::size_t group = at + 1;
      if (group == body.size() || !decimal(body[group])) return false;
      // A group takes two digits only when the first is 0–5. In "1:60" the group takes only the
      // '6', and the '0' left over fails the exponent check, so "1:60" stays a text.
      const bool two = group + 1 < body.size() && decimal(body[group + 1]) && body[group] <= '5';
      at = group + (two ? 2 : 1);
    }
  }
  if (at < body.size() && body[at] == '.') {
    const std::size_t end = digit_run(body, at + 1, decimal);
    // With no whole part the point needs a digit right after it: ".5" passes, while "." and "._5"
    // fail. After a whole part, "1." and "1._5" are accepted.
    if (!whole && (end == at + 1 || !decimal(body[at + 1]))) return false;
    at = end;
  } else if (!whole) {
    return false;
  }
  return exponent_to_end(body, at, 'e');
}

}  // namespace

// The quoting tests come before the newline test, so a text that would read as something else gets
// single quotes even when it holds a line break.
ScalarStyle text_style(std::string_view text, PlainTexts readers) {
  if (plain_reads_as_other(text) || reads_as_number(text) ||
      (readers == PlainTexts::AlsoYaml11 && yaml11_reads_as_other(text))) {
    return ScalarStyle::SingleQuoted;
  }
  if (text.find('\n') != std::string_view::npos) {
    return ScalarStyle::Literal;
  }
  return ScalarStyle::Plain;
}

struct Emitter::State {
  yaml_emitter_t emitter;
};

// The stream-start and document-start events are sent at once, so the first node call can follow
// directly. Because the document start is implicit, no "---" line is written. finish() sends the
// matching end events.
Emitter::Emitter(PlainTexts readers) : m_state(std::make_unique<State>()), m_readers(readers) {
  yaml_emitter_initialize(&m_state->emitter);
  yaml_emitter_set_output(&m_state->emitter, &append_output, &m_out);
  yaml_emitter_set_unicode(&m_state->emitter, 1);
  yaml_emitter_set_width(&m_state->emitter, -1);
  yaml_event_t event;
  yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
  emit(&event);
  yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
  emit(&event);
}

// yaml_emitter_delete also frees any events libyaml still holds queued when finish() was never
// called.
Emitter::~Emitter() { yaml_emitter_delete(&m_state->emitter); }

// The event is passed as void* so that libyaml's types stay out of the header. Once a failure is
// stored, the event is still freed here rather than sent, because the caller has already built it.
void Emitter::emit(void* raw) {
  auto* event = static_cast<yaml_event_t*>(raw);
  if (m_error) {
    yaml_event_delete(event);
    return;
  }
  // yaml_emitter_emit takes the event over, also when it fails.
  if (yaml_emitter_emit(&m_state->emitter, event) == 0) {
    const char* problem = m_state->emitter.problem;
    fail(fmt::format("YAML emitter error: {}", problem != nullptr ? problem : "unknown"));
  }
}

// Only the first message is kept, so the root cause is what finish() reports.
void Emitter::fail(std::string message) {
  if (!m_error) {
    m_error = Error(std::move(message));
  }
}

// A mapping level adds its key only once that key is written and its value is pending. A sequence
// level adds the index of the item being written, which is the count of items already done. Inside
// key "hosts", after two items, the path is "hosts[2]". An error on a key itself names the
// enclosing path.
std::string Emitter::current_path() const {
  std::vector<PathFrame> frames;
  for (const Level& level : m_levels) {
    if (level.mapping) {
      if (!level.expect_key) {
        frames.push_back(PathFrame{PathFrame::Kind::Key, level.key, 0});
      }
    } else {
      frames.push_back(PathFrame{PathFrame::Kind::Index, {}, level.index});
    }
  }
  return path_text(frames);
}

// In a mapping each finished node flips between key and value. A key that is not a scalar, such as
// a collection key, is recorded as "?". A node at the top level has no level to advance.
void Emitter::node_done(const std::string_view* scalar_text) {
  if (m_levels.empty()) {
    return;
  }
  Level& level = m_levels.back();
  if (!level.mapping) {
    ++level.index;
  } else if (level.expect_key) {
    // assign() keeps the key's buffer from one entry to the next.
    level.key.assign(scalar_text != nullptr ? *scalar_text : std::string_view("?"));
    level.expect_key = false;
  } else {
    level.expect_key = true;
  }
}

void Emitter::begin_collection(bool mapping, std::string_view tag, CollectionStyle style) {
  if (m_error) {
    return;
  }
  // The depth check comes before any event is built, so a structure that is too deep never reaches
  // libyaml.
  if (m_levels.size() >= k_max_depth) {
    fail(std::string(k_recursion_limit));
    return;
  }
  const TagText tag_text(tag);
  // libyaml writes the tag only when `implicit` is 0, so a tag given here is always written.
  const int implicit = tag.empty() ? 1 : 0;
  yaml_event_t event;
  if (mapping) {
    const auto libyaml_style = style == CollectionStyle::Block  ? YAML_BLOCK_MAPPING_STYLE
                               : style == CollectionStyle::Flow ? YAML_FLOW_MAPPING_STYLE
                                                                : YAML_ANY_MAPPING_STYLE;
    if (yaml_mapping_start_event_initialize(&event, nullptr, tag_text.get(), implicit,
                                            libyaml_style) == 0) {
      fail("tag contains invalid UTF-8 characters");
      return;
    }
  } else {
    const auto libyaml_style = style == CollectionStyle::Block  ? YAML_BLOCK_SEQUENCE_STYLE
                               : style == CollectionStyle::Flow ? YAML_FLOW_SEQUENCE_STYLE
                                                                : YAML_ANY_SEQUENCE_STYLE;
    if (yaml_sequence_start_event_initialize(&event, nullptr, tag_text.get(), implicit,
                                             libyaml_style) == 0) {
      fail("tag contains invalid UTF-8 characters");
      return;
    }
  }
  emit(&event);
  Level level;
  level.mapping = mapping;
  // The level is pushed after the start event, so current_path() during this collection's children
  // includes it.
  m_levels.push_back(std::move(level));
}

void Emitter::end_collection(bool mapping) {
  if (m_error) {
    return;
  }
  // An end must match the innermost open collection: end_sequence() inside a mapping fails, and so
  // does any end with nothing open.
  if (m_levels.empty() || m_levels.back().mapping != mapping) {
    fail("YAML emitter error: unbalanced collection end");
    return;
  }
  // The level is popped before node_done, so the finished collection counts as one node of its
  // parent. It advances the parent's index, or it takes the parent's key position with "?".
  m_levels.pop_back();
  yaml_event_t event;
  if (mapping) {
    yaml_mapping_end_event_initialize(&event);
  } else {
    yaml_sequence_end_event_initialize(&event);
  }
  emit(&event);
  node_done(nullptr);
}

void Emitter::begin_mapping(std::string_view tag, CollectionStyle style) {
  begin_collection(true, tag, style);
}
void Emitter::end_mapping() { end_collection(true); }
void Emitter::begin_sequence(std::string_view tag, CollectionStyle style) {
  begin_collection(false, tag, style);
}
void Emitter::end_sequence() { end_collection(false); }

void Emitter::scalar(std::string_view text, std::optional<ScalarStyle> style,
                     std::string_view tag) {
  write_scalar(text, style, tag, Invalid::Text);
}

void Emitter::write_scalar(std::string_view text, std::optional<ScalarStyle> style,
                           std::string_view tag, Invalid invalid) {
  if (m_error) {
    return;
  }
  const TagText tag_text(tag);
  // The same flag serves as both plain_implicit and quoted_implicit, so an untagged scalar carries
  // no tag in any style.
  const int implicit = tag.empty() ? 1 : 0;
  // libyaml copies the text (never a null pointer, also when empty).
  const char* data = text.data() != nullptr ? text.data() : "";
  yaml_event_t event;
  // libyaml checks the text (and tag) for valid UTF-8 here.
  if (yaml_scalar_event_initialize(&event, nullptr, tag_text.get(),
                                   reinterpret_cast<const yaml_char_t*>(data),
                                   static_cast<int>(text.size()), implicit, implicit,
                                   to_libyaml(style.value_or(text_style(text, m_readers)))) == 0) {
    // Path errors name no location, while text errors include current_path(). At that moment the
    // scalar has not yet been counted, so the path is that of the failing node.
    fail(invalid == Invalid::Path
             ? std::string("path contains invalid UTF-8 characters")
             : fmt::format("text contains invalid UTF-8 characters at '{}'", current_path()));
    return;
  }
  emit(&event);
  // The scalar's own text is passed so that, when it is a mapping key, it becomes the key in later
  // paths.
  node_done(&text);
}

void Emitter::text(std::string_view text, std::string_view tag) { scalar(text, std::nullopt, tag); }

void Emitter::path(std::string_view path) { write_scalar(path, std::nullopt, {}, Invalid::Path); }

void Emitter::null() { scalar("null", ScalarStyle::Plain); }
void Emitter::boolean(bool value) { scalar(value ? "true" : "false", ScalarStyle::Plain); }
// The temporary NumberText lives until the end of the full expression, so the view stays valid for
// the whole scalar() call.
void Emitter::integer(std::int64_t value) {
  scalar(NumberText<std::int64_t>(value).view(), ScalarStyle::Plain);
}
void Emitter::unsigned_integer(std::uint64_t value) {
  scalar(NumberText<std::uint64_t>(value).view(), ScalarStyle::Plain);
}
void Emitter::floating(double value) { scalar(format_float(value), ScalarStyle::Plain); }

// One tag level is unwrapped, and that tag is applied to whatever the inner value is. Non-text
// scalars are forced to plain style so that "null" or "12" carry their own meaning, and only texts
// go through text() and its quoting.
void Emitter::value(const YamlValue& value) {
  if (m_error) {
    return;
  }
  std::string_view tag;
  const YamlValue* inner = &value;
  if (const YamlValue::Tagged* tagged = value.as_tagged()) {
    tag = tagged->tag;
    inner = tagged->value.get();
  }
  const auto plain = [&](std::string_view text) { scalar(text, ScalarStyle::Plain, tag); };
  if (inner->is_null()) {
    plain("null");
  } else if (const bool* b = inner->as_bool()) {
    plain(*b ? "true" : "false");
  } else if (const std::uint64_t* u = inner->as_unsigned()) {
    plain(NumberText<std::uint64_t>(*u).view());
  } else if (const std::int64_t* i = inner->as_signed()) {
    plain(NumberText<std::int64_t>(*i).view());
  } else if (const double* f = inner->as_float()) {
    plain(format_float(*f));
  } else if (const std::string* text = inner->as_text()) {
    this->text(*text, tag);
  } else if (const YamlValue::Sequence* items = inner->as_sequence()) {
    begin_sequence(tag);
    for (const YamlValue& item : *items) {
      this->value(item);
    }
    end_sequence();
  } else if (const YamlValue::Mapping* entries = inner->as_mapping()) {
    begin_mapping(tag);
    // Keys go through value() too, so a key that is a collection is written as one, and in paths
    // it shows as "?".
    for (const auto& [k, v] : *entries) {
      this->value(k);
      this->value(v);
    }
    end_mapping();
  } else if (inner->as_tagged() != nullptr) {
    // A tag on a tagged value cannot be written; keep the inner value's own tag.
    this->value(*inner);
  }
}

// Each JSON type maps to the matching typed call. Object keys are always written as texts through
// text(), so a key such as "true" or "12" is quoted.
void Emitter::json(const nlohmann::json& value) {
  if (m_error) {
    return;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      boolean(value.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      integer(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      floating(value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      text(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array:
      begin_sequence();
      for (const nlohmann::json& item : value) {
        json(item);
      }
      end_sequence();
      break;
    case nlohmann::json::value_t::object:
      begin_mapping();
      // items() walks the object in its own key order, which for the default nlohmann::json map
      // type is sorted by key bytes.
      for (const auto& [k, v] : value.items()) {
        text(k);
        json(v);
      }
      end_mapping();
      break;
    // Nulls, discarded values and binary values are all written as a plain null.
    default:  // null, discarded, binary
      null();
      break;
  }
}

// m_finished makes this safe to call again: a second call sends no further events and returns the
// same text or error. Open collections turn into an error rather than being closed.
Result<std::string> Emitter::finish() {
  if (!m_error && !m_finished) {
    m_finished = true;
    if (!m_levels.empty()) {
      fail("YAML emitter error: unclosed collection");
    } else {
      yaml_event_t event;
      yaml_document_end_event_initialize(&event, 1);
      emit(&event);
      yaml_stream_end_event_initialize(&event);
      emit(&event);
      // libyaml may hold output in its buffer until flushed, so m_out is only complete after this
      // step.
      if (!m_error && yaml_emitter_flush(&m_state->emitter) == 0) {
        fail("YAML emitter error: flush failed");
      }
    }
  }
  // Returning the member by name copies it, so the emitter's text is kept.
  if (m_error) {
    return *m_error;
  }
  return m_out;
}

}  // namespace tessaly::yaml
