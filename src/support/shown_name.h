#pragma once
// How text from outside (a path, an option's value, a tool's output, a name a tool or a node
// printed) is shown in a message. A name is shown whole when it is of a usual length; otherwise
// its start and its end around a marker that says how much was left out, so that an absurdly long
// argument cannot flood the log with copies of itself. Any outside text has its control characters
// escaped, so that it can neither start a line of its own nor drive the operator's terminal.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace tessaly {

// Longer names are cut; far above any real path.
inline constexpr std::size_t k_shown_name_limit = 1024;

// `name` unchanged when it has at most `limit` bytes; else its first and last `limit / 2`
// bytes (cuts moved to UTF-8 character boundaries) joined by "[… N bytes left out …]".
std::string shown_name(std::string_view name, std::size_t limit = k_shown_name_limit);

// Whether line feeds count among the control characters to escape.
enum class LineBreaks { Escaped, Kept };

// `text` with every control character but the tab (C0, DEL and C1: U+0000..U+001F,
// U+007F..U+009F; line feeds only with LineBreaks::Escaped) escaped as the debug form writes it
// (\n, \r, \0, else \u{1b} style: lower-case hex digits, no leading zeros), and each byte of an
// invalid UTF-8 sequence as \xNN (two lower-case hex digits). Everything else stays, backslashes
// among it, so the result is valid UTF-8 and escaping it again changes nothing: text escaped on
// its way into a message is not escaped twice when the message is logged.
std::string shown_text(std::string_view text, LineBreaks breaks = LineBreaks::Escaped);
void append_shown_text(std::string& out, std::string_view text, LineBreaks breaks);

// A text from outside as a format argument: formatted as shown_text shows it.
struct OutsideText {
  std::string_view text;
};

// Text made for a message whose line breaks are its own and whose parts from outside are already
// escaped (an error's chain, the causes of a failed run, one per line). As a format argument it
// is written as it is.
struct ShownLines {
  std::string text;
};

// A format argument as messages take it: any text (anything that converts to std::string_view)
// counts as outside text; everything else is formatted by its own formatter.
template <typename T>
decltype(auto) shown_arg(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return OutsideText{std::string_view(value)};
  } else {
    return (value);
  }
}

// fmt::format with arguments that have already passed through shown_arg (or the logger's choice).
template <typename... Args>
std::string format_shown(fmt::string_view format, const Args&... args) {
  return fmt::vformat(format, fmt::make_format_args(args...));
}

}  // namespace tessaly

template <>
struct fmt::formatter<tessaly::OutsideText> : fmt::formatter<std::string_view> {
  auto format(const tessaly::OutsideText& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tessaly::shown_text(value.text), ctx);
  }
};

template <>
struct fmt::formatter<tessaly::ShownLines> : fmt::formatter<std::string_view> {
  auto format(const tessaly::ShownLines& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.text, ctx);
  }
};
