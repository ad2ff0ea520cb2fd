#pragma once
// The UTF-8 helper the evaluator needs beyond support/text.h: the offset of the first invalid
// sequence (for parse errors).

#include <cstddef>
#include <string_view>

namespace tessaly::cel {

// The byte offset of the first invalid sequence, or npos when `text` is valid UTF-8 (shortest
// forms only, no surrogates, nothing above U+10FFFF).
std::size_t invalid_utf8_offset(std::string_view text);

}  // namespace tessaly::cel
