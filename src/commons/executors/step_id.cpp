/*
 * Turns a display name into a snake-case step id byte by byte, using only ASCII classes, so any
 * other byte, including each byte of a non-ASCII character, acts as a separator.
 */
#include "commons/executors/step_id.h"

namespace tessaly {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }

// Whether a new word starts at `at`, inside a run of letters and digits.
bool starts_word(std::string_view name, std::size_t at) {
  // Called only while in a word, so at is at least 1 and the previous byte is a letter or digit.
  const char previous = name[at - 1];
  const char current = name[at];
  if (is_lower(previous)) return is_upper(current) || is_digit(current);
  // At "M" in "VMs" the previous byte is upper-case and "s" follows, so "m" starts a word and
  // gives "v_ms"; a trailing "VM" has no next byte and stays one word.
  return is_upper(previous) && is_upper(current) && at + 1 < name.size() && is_lower(name[at + 1]);
}

}  // namespace

std::string to_snake_case(std::string_view display_name) {
  std::string out;
  bool in_word = false;
  for (std::size_t at = 0; at < display_name.size(); ++at) {
    const char c = display_name[at];
    if (!is_word_char(c)) {
      // A separator writes nothing; "_" is added only before a later word, so leading or repeated
      // separators add no extra "_" and a name of separators alone gives "".
      in_word = false;
      continue;
    }
    if (!out.empty() && (!in_word || starts_word(display_name, at))) out += '_';
    out += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    in_word = true;
  }
  return out;
}

}  // namespace tessaly
