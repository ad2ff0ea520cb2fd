#pragma once
// Bounds on the work one expression can do. No real expression comes near them; they stop
// hostile or mistaken catalogue entries before they exhaust the stack, time or memory.

#include <cstddef>

namespace tessaly::cel {

// Parser nesting and syntax-tree depth; also the nesting bound of JSON bound as a variable.
inline constexpr int k_max_depth = 100;
// Comprehension iterations per evaluation.
inline constexpr std::size_t k_max_iterations = 1'000'000;
// Elements of one list or map, nested elements counted.
inline constexpr std::size_t k_max_elements = 1'000'000;
// Bytes of one string or bytes value built by concatenation.
inline constexpr std::size_t k_max_text_size = 16u << 20;

}  // namespace tessaly::cel
