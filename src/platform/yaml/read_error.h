#pragma once
// ReadError: one reading error with the path and position of the node at fault, or a syntax
// error of the parser. Read<T> is the result type of every reader of this layer.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/document.h"
#include "support/error.h"
#include "support/result.h"
#include "support/text.h"

namespace tessaly::yaml {

struct ReadError {
  ReadError() = default;
  explicit ReadError(std::string text) : message(std::move(text)) {}
  static ReadError from_syntax(SyntaxError error) {
    ReadError out;
    out.placed = true;
    out.located = true;
    out.syntax = std::move(error);
    return out;
  }

  std::string message;
  // The position, set once by the innermost read of a node, direct (Reader::stamp) or from a
  // buffer (place in buffer.h): that node's mark, or none when the read knew no position.
  bool placed = false;
  std::optional<Mark> mark;
  // The path, set once by the innermost direct read of a node (Reader::stamp). An error that is
  // never placed nor stamped shows neither path nor position.
  bool located = false;
  std::string path = ".";  // "." is the root and is never shown
  std::optional<SyntaxError> syntax;
  // Reading ran out of events at a syntax error; replaced by that error at the entry point.
  bool truncated = false;

  // "path: message at line L column C"; a syntax error as SyntaxError::text.
  std::string text() const;
  Error to_error() const { return Error(text()); }
};

template <typename T>
using Read = tl::expected<T, ReadError>;

inline tl::unexpected<ReadError> fail(std::string message) {
  return tl::unexpected<ReadError>(ReadError{std::move(message)});
}

// The message texts of reading errors.
std::string invalid_type(std::string_view description, std::string_view expected);
std::string invalid_value(std::string_view description, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string unknown_field(std::string_view name, std::span<const std::string_view> names);
// The name of `names` that `name` is most likely a misspelling of: the first one at the fewest
// edits (a character inserted, removed, replaced, or two adjacent ones swapped), when that is at
// most one edit per three characters of `name` (at least one); else empty.
std::string_view closest_name(std::string_view name, std::span<const std::string_view> names);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

inline constexpr std::string_view k_recursion_limit = "recursion limit exceeded";
inline constexpr std::string_view k_repetition_limit = "repetition limit exceeded";
inline constexpr std::string_view k_more_documents =
    "deserializing from YAML containing more than one document is not supported";
inline constexpr std::string_view k_end_of_stream = "EOF while parsing a value";
inline constexpr std::string_view k_enum_in_buffer =
    "untagged and internally tagged enums do not support enum input";

// One step of the path of the value being read.
struct PathFrame {
  enum class Kind : std::uint8_t { Key, Index, Unknown };
  Kind kind = Kind::Key;
  std::string_view key;
  std::size_t index = 0;
};

// "settings.ssh.user", "install_steps[1]", "a.?", "." for the root.
std::string path_text(std::span<const PathFrame> frames);

}  // namespace tessaly::yaml

// TRY and TRY_ASSIGN pass a ReadError on unchanged inside this layer's readers, and take no
// context message: an error keeps the place the innermost read stamped on it.
template <>
struct tessaly::ErrorPropagation<tessaly::yaml::ReadError> {
  static tl::unexpected<yaml::ReadError> propagate(yaml::ReadError error) {
    return tl::unexpected<yaml::ReadError>(std::move(error));
  }
};
