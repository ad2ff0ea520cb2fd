#pragma once
// A block-style YAML writer over libyaml for the run state file: one document without markers,
// unicode output, no line folding. Texts get the style that reads back as the same text.
// The first failure is remembered; later calls do nothing and finish() returns it.

#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

struct yaml_event_s;

namespace tessaly {

class YamlEmitter {
 public:
  YamlEmitter();
  YamlEmitter(const YamlEmitter&) = delete;
  YamlEmitter& operator=(const YamlEmitter&) = delete;
  ~YamlEmitter();

  // A mapping, with a local tag ("!Name") when `tag` is not empty. Empty ones come out as {}.
  void begin_mapping(std::string_view tag = {});
  void end_mapping();
  // A sequence; an empty one comes out as [].
  void begin_sequence();
  void end_sequence();

  // A text: single-quoted when plain it would read as null, a boolean or a number; a literal
  // block when it holds a line break; plain otherwise (libyaml quotes what plain cannot hold).
  void text(std::string_view value);
  // A plain scalar written as given: keys, numbers, true/false.
  void plain(std::string_view value);
  void null();
  void boolean(bool value) { plain(value ? "true" : "false"); }
  void number(std::uint64_t value);

  // Records a failure of the caller's own; the document is then abandoned.
  void fail(Error error);

  // Ends the document and returns its text.
  Result<std::string> finish();

 private:
  struct State;
  void emit(bool initialized, yaml_event_s& event);
  std::unique_ptr<State> m_state;
};

}  // namespace tessaly
