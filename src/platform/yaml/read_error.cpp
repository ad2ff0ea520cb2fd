#include "platform/yaml/read_error.h"

#include <fmt/format.h>

namespace tessaly::yaml {

std::string ReadError::text() const {
  if (syntax) {
    return syntax->text();
  }
  std::string out;
  if (path != ".") {
    out = path + ": ";
  }
  out += message;
  if (mark && !(mark->line == 0 && mark->column == 0)) {
    out += fmt::format(" at line {} column {}", mark->line + 1, mark->column + 1);
  }
  return out;
}

std::string invalid_type(std::string_view description, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", description, expected);
}

std::string invalid_value(std::string_view description, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", description, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        out += i == 0 ? "`" : ", `";
        out += names[i];
        out += '`';
      }
      return out;
    }
  }
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) {
    return fmt::format("unknown variant `{}`, there are no variants", name);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(names));
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) {
    return fmt::format("unknown field `{}`, there are no fields", name);
  }
  return fmt::format("unknown field `{}`, expected {}", name, one_of(names));
}

std::string path_text(std::span<const PathFrame> frames) {
  if (frames.empty()) {
    return ".";
  }
  std::string out;
  bool at_root = true;
  for (const PathFrame& frame : frames) {
    switch (frame.kind) {
      case PathFrame::Kind::Index:
        if (at_root) {
          out += '.';
        }
        out += fmt::format("[{}]", frame.index);
        break;
      case PathFrame::Kind::Key:
      case PathFrame::Kind::Unknown:
        if (!at_root) {
          out += '.';
        }
        if (frame.kind == PathFrame::Kind::Key) {
          out += frame.key;
        } else {
          out += '?';
        }
        break;
    }
    at_root = false;
  }
  return out;
}

}  // namespace tessaly::yaml
