#pragma once
// UTF-8 helpers the evaluator needs beyond support/text.h: the offset of the first invalid
// sequence (for parse errors), and code point counting.

#include <cstddef>
#include <string_view>

namespace tessaly::cel {

// The byte offset of the first invalid sequence, or npos when `text` is valid UTF-8 (shortest
// forms only, no surrogates, nothing above U+10FFFF).
std::size_t invalid_utf8_offset(std::string_view text);

bool valid_utf8(std::string_view text);

// The number of code points of valid UTF-8 text.
std::size_t code_point_count(std::string_view text);

}  // namespace tessaly::cel
