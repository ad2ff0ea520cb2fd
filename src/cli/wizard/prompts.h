#pragma once
// The wizard's prompts over the terminal widgets. Each one fails with the terminal's error
// ("not a terminal", the standard-input text, a read error, or terminal::k_interrupted after a
// stop request) and otherwise leaves one report line with the question and the answer.
//
// The line prompts show their default in brackets after the question; Enter on an empty line
// answers with it. A typed answer that does not parse is refused with the parser's message
// under the prompt and asked again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal.h"
#include "platform/terminal/widgets.h"
#include "support/result.h"
#include "support/secret.h"
#include "support/uuid.h"

namespace tessaly::cli::wizard {

using terminal::Terminal;

// One text out of `items`, the cursor on `cursor` (the first item when absent). Fails with
// "Cannot choose from an empty list" or "Default index {} is out of bounds for list of {} items"
// before anything is drawn.
Result<std::string> select_from_list(Terminal& terminal, std::string_view prompt,
                                     std::vector<std::string> items,
                                     std::optional<std::size_t> cursor = std::nullopt);

// One value of a closed set, drawn by `label(value)`.
template <typename T, typename Label>
Result<T> select_from_list(Terminal& terminal, std::string_view prompt, std::span<const T> values,
                           std::optional<std::size_t> cursor, Label label) {
  std::vector<std::string> labels;
  for (const auto& value : values) labels.emplace_back(label(value));
  TRY_ASSIGN(const std::size_t chosen,
             terminal::select(terminal, prompt, labels, cursor.value_or(0)));
  return values[chosen];
}

// What Enter on an empty line answers in a hidden prompt that offers nothing.
enum class EmptyPassword : std::uint8_t {
  AskedAgain,  // no answer: the line is asked again silently
  Kept,        // the empty text, as offered (" [hidden; Enter leaves it empty]" is shown)
};

// A hidden line; the report line shows "********". With an offered secret,
// " [hidden; Enter keeps the current value]" follows the question and Enter on an empty line
// returns the offered secret; without one, `empty` decides.
Result<SecretString> prompt_password(Terminal& terminal, std::string_view prompt,
                                     const SecretString& offered,
                                     EmptyPassword empty = EmptyPassword::AskedAgain);

// Free text taken as typed; " [{offered}]" is shown when the offered text is not empty, and
// Enter on an empty line answers with it (the empty text when nothing is offered).
Result<std::string> prompt_text(Terminal& terminal, std::string_view prompt,
                                const std::optional<std::string>& offered);

Result<std::uint16_t> prompt_u16(Terminal& terminal, std::string_view prompt,
                                 std::uint16_t offered);
Result<std::uint64_t> prompt_count(Terminal& terminal, std::string_view prompt,
                                   std::uint64_t offered);
// The offered UUID shows in lower-case hyphenated form; refusals carry Uuid::parse's message.
Result<Uuid> prompt_uuid(Terminal& terminal, std::string_view prompt, const Uuid& offered);
// Accepts exactly "true" or "false".
Result<bool> prompt_bool(Terminal& terminal, std::string_view prompt, bool offered);

// "(Y/n)" or "(y/N)": y/Y and n/N answer at the key press, Enter takes the default. The report
// line shows "yes" or "no".
Result<bool> prompt_confirm(Terminal& terminal, std::string_view prompt, bool default_yes);

// The parsers of the number and true/false prompts: digits only (no sign, no blanks; leading
// zeros are fine), the whole text consumed.
//   "'{}' is not a whole number", "'{}' is too large (at most {max})"
//   "provided string was not `true` or `false`"
Result<std::uint16_t> parse_u16(std::string_view text);
Result<std::uint64_t> parse_count(std::string_view text);
Result<bool> parse_bool(std::string_view text);

}  // namespace tessaly::cli::wizard
