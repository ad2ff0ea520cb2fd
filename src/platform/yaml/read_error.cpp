/*
 * Formats reading errors and their messages: the full error text, the fixed message forms, path
 * text from a list of frames, and the name hint for unknown fields and variants based on the
 * optimal string alignment distance.
 */
#include "platform/yaml/read_error.h"

#include <algorithm>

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

namespace {

// The optimal string alignment distance: insertions, deletions, replacements and swaps of two
// adjacent characters, each one edit (a swapped pair is not edited again).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows are kept: `before` is row i−2, which the adjacent-swap case needs. After each row
  // the swaps rotate them, so `previous` holds the last row computed and the result is read from
  // it. For example, "ab" against "ba" gives 1.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    previous[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

std::string_view closest_name(std::string_view name, std::span<const std::string_view> names) {
  if (name.empty()) {
    return {};
  }
  // Only a distance strictly below `best` counts, so the limit is at most max(1, n/3) edits.
  // "prot" (4) allows 1 edit, and "hostname" (8) allows 2. The strict test also keeps the first of
  // several equally close names.
  std::size_t best = std::max<std::size_t>(1, name.size() / 3) + 1;
  std::string_view found;
  for (const std::string_view candidate : names) {
    const std::size_t distance = edit_distance(name, candidate);
    if (distance < best) {
      best = distance;
      found = candidate;
    }
  }
  return found;
}

// An empty list gives an empty string. The two unknown_* messages avoid that case by using their
// "there are no" wording.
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

// Each key after the first is preceded by a dot, and an index is never preceded by one, except at
// the root. So frames settings, [1] give "settings[1]", a lone index gives ".[0]", and an Unknown
// frame shows as "?".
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
