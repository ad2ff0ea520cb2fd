#pragma once
// Emitter: writes one YAML document into a std::string through libyaml's emitter (UTF-8, no line
// width limit, implicit document start and end). Calls build the document in order; the first
// failure is kept, later calls do nothing, and finish() reports it.
//
//   Emitter out;
//   out.begin_mapping();
//   out.key("name");
//   out.text(name);          // quoted only where a plain scalar would not read back as text
//   out.end_mapping();
//   TRY_ASSIGN(std::string text, out.finish());

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/yaml/document.h"
#include "platform/yaml/value.h"
#include "support/result.h"

namespace tessaly::yaml {

enum class CollectionStyle : std::uint8_t { Any, Block, Flow };

// The readers a plain text must read back as text for: ours (YAML 1.2), or also YAML 1.1
// readers (kubectl's), to which "yes", "on", "n", "012", "1_000" or "1:20" are no texts.
enum class PlainTexts : std::uint8_t { Yaml12, AlsoYaml11 };

// The style a text is written in so that it reads back as the same text: single-quoted when the
// plain scalar would read as null, a boolean or a number (or is number-shaped) to `readers`, and
// always when any YAML 1.1 or 1.2 reader would take it for a number ("0123", "1_000", "1e3"); a
// literal block for text holding "\n" (libyaml falls back to double quotes where a block cannot
// hold it); else plain (libyaml quotes where the syntax needs it).
ScalarStyle text_style(std::string_view text, PlainTexts readers = PlainTexts::Yaml12);

class Emitter {
 public:
  explicit Emitter(PlainTexts readers = PlainTexts::Yaml12);
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // `tag` (a local tag such as "!KubeconfigFile") is written when given.
  void begin_mapping(std::string_view tag = {}, CollectionStyle style = CollectionStyle::Any);
  void end_mapping();
  void begin_sequence(std::string_view tag = {}, CollectionStyle style = CollectionStyle::Any);
  void end_sequence();

  // A mapping key (a text).
  void key(std::string_view key) { text(key); }
  // A text that reads back as itself; fails on invalid UTF-8 ("text contains invalid UTF-8
  // characters at '{path}'").
  void text(std::string_view text, std::string_view tag = {});
  // A file path: as a text; fails "path contains invalid UTF-8 characters".
  void path(std::string_view path);
  // A scalar in the style given, or in text_style() when none.
  void scalar(std::string_view text, std::optional<ScalarStyle> style, std::string_view tag = {});
  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Shortest form that reads back; ".inf", "-.inf", ".nan".
  void floating(double value);

  // Free-form values: mappings in the order held, tags kept.
  void value(const YamlValue& value);
  // JSON-like values: object keys in byte order.
  void json(const nlohmann::json& value);

  bool failed() const { return m_error.has_value(); }
  // The document's text, or the first failure.
  Result<std::string> finish();

 private:
  struct Level {
    bool mapping = false;
    bool expect_key = true;
    std::string key;
    std::size_t index = 0;
  };

  enum class Invalid : std::uint8_t { Text, Path };
  void write_scalar(std::string_view text, std::optional<ScalarStyle> style, std::string_view tag,
                    Invalid invalid);
  void emit(void* event);
  void fail(std::string message);
  void begin_collection(bool mapping, std::string_view tag, CollectionStyle style);
  void end_collection(bool mapping);
  // Moves the path on after a complete node; `scalar_text` is the node's text when a scalar.
  void node_done(const std::string_view* scalar_text);
  std::string current_path() const;

  struct State;
  std::unique_ptr<State> m_state;
  std::string m_out;
  std::vector<Level> m_levels;
  std::optional<Error> m_error;
  bool m_finished = false;
  PlainTexts m_readers = PlainTexts::Yaml12;
};

}  // namespace tessaly::yaml
