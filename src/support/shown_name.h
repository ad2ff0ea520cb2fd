#pragma once
// How a name from outside (a path, an option's value) is shown in a message: whole when it is
// of a usual length; otherwise its start and its end around a marker that says how much was left
// out, so that an absurdly long argument cannot flood the log with copies of itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

// Longer names are cut; far above any real path.
inline constexpr std::size_t k_shown_name_limit = 1024;

// `name` unchanged when it has at most `limit` bytes; else its first and last `limit / 2`
// bytes (cuts moved to UTF-8 character boundaries) joined by "[… N bytes left out …]".
std::string shown_name(std::string_view name, std::size_t limit = k_shown_name_limit);

}  // namespace tessaly
