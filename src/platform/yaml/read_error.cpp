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

namespace {

// Decodes one UTF-8 sequence at `i`; returns U+FFFD and advances one byte when invalid.
char32_t decode(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return code;
}

bool needs_escape(char32_t c) {
  // Control characters, format characters, separators other than the blank, and the
  // commonest combining marks.
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x300 && c < 0x370) ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xE000 && c < 0xF900);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = decode(text, i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (needs_escape(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (c == 0xFFFD && i - start == 1) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tessaly::yaml
