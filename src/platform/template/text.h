#pragma once
// Byte and UTF-8 helpers of the engine. Whitespace and case are ASCII-only by design: non-ASCII
// letters and spaces are left as they are.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::tmpl::detail {

inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
std::string_view trim_ascii_start(std::string_view text);
std::string_view trim_ascii_end(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The length of the UTF-8 sequence starting at `at` as its lead byte announces (at least 1,
// clipped to the text).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The next line break at or after `from`, as Python's splitlines finds them: \n, \r\n, \r, \v,
// \f, \x1c-\x1e, U+0085, U+2028, U+2029. Returns {position, length}; {npos, 0} when none.
std::pair<std::size_t, std::size_t> find_line_break(std::string_view text, std::size_t from);

// Splits valid UTF-8 into its code points; nullopt when the text is not valid UTF-8.
std::optional<std::vector<std::string_view>> code_points(std::string_view text);

// The first occurrence of `part` in `text` at or after `from`, or npos. Linear in the sizes
// (std::string::find can take their product: a long near-miss at every position).
std::size_t find_text(std::string_view text, std::string_view part, std::size_t from = 0);

// Collapses runs of ASCII whitespace to one space and cuts the result to at most `limit` bytes
// without splitting a UTF-8 sequence.
std::string collapse_source_text(std::string_view text, std::size_t limit = 80);

}  // namespace tessaly::tmpl::detail
