/*
 * Implements the wizard prompts on top of the terminal widgets. The typed line prompts share
 * prompt_value, which pairs an offered value with its display text and a parser; the parsers at
 * the end are both used by it and exposed as plain functions. For each line the operator enters, a
 * check lambda records the parsed value and returns the text that stands for the answer, and a
 * parser error refuses that line.
 */
#include "cli/wizard/prompts.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace tessaly::cli::wizard {
namespace {

template <typename N>
Result<N> parse_whole(std::string_view text) {
  // from_chars on an unsigned type accepts no sign and no leading blanks, so "-1" or " 1" fail as
  // invalid_argument, and ptr != end catches trailing text such as "12a"; empty text is also
  // refused.
  N value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ptr != end || ec == std::errc::invalid_argument) {
    return Error::format("'{}' is not a whole number", text);
  }
  // Out of range still consumes every digit, so it is reached only for all-digit text: "70000" for
  // uint16_t gives "'70000' is too large (at most 65535)".
  if (ec == std::errc::result_out_of_range) {
    return Error::format("'{}' is too large (at most {})", text, std::numeric_limits<N>::max());
  }
  return value;
}

// A line prompt for a value of type T: Enter on an empty line answers with `offered`.
template <typename T, typename Parse>
Result<T> prompt_value(Terminal& terminal, std::string_view prompt, const T& offered,
                       const std::string& offered_text, Parse parse) {
  // Holds the value of the last line the check accepted; the dereference at the end relies on
  // line_input succeeding only after the check has accepted a line.
  std::optional<T> answer;
  // An empty line answers with offered and shows offered_text; any other line must parse, and a
  // parse error propagates out of the check as the refusal.
  const auto check = [&](const std::string& typed) -> Result<std::string> {
    if (typed.empty()) {
      answer = offered;
      return offered_text;
    }
    TRY_ASSIGN(answer, parse(typed));
    return typed;
  };
  TRY(terminal::line_input(terminal, prompt, fmt::format(" [{}]", offered_text), check));
  return *answer;
}

}  // namespace

Result<std::string> select_from_list(Terminal& terminal, std::string_view prompt,
                                     std::vector<std::string> items,
                                     std::optional<std::size_t> cursor) {
  TRY_ASSIGN(const std::size_t chosen,
             terminal::select(terminal, prompt, items, cursor.value_or(0)));
  // items is taken by value so the chosen text can be moved out instead of copied; the cursor
  // defaults to the first item.
  return std::move(items[chosen]);
}

Result<SecretString> prompt_password(Terminal& terminal, std::string_view prompt,
                                     const SecretString& offered, EmptyPassword empty) {
  std::string_view hint;
  if (!offered.empty()) {
    hint = " [hidden; Enter keeps the current value]";
  } else if (empty == EmptyPassword::Kept) {
    hint = " [hidden; Enter leaves it empty]";
  }
  // The last argument is true exactly when a hint is shown, so with nothing offered and AskedAgain
  // the widget is told not to accept an empty line.
  TRY_ASSIGN(SecretString typed, terminal::hidden_line(terminal, prompt, hint, !hint.empty()));
  // An empty answer returns offered, which under Kept with nothing offered is the empty secret.
  if (typed.empty()) return offered;
  return typed;
}

Result<std::string> prompt_text(Terminal& terminal, std::string_view prompt,
                                const std::optional<std::string>& offered) {
  const std::string fallback = offered.value_or("");
  const auto check = [&](const std::string& typed) -> Result<std::string> {
    return typed.empty() ? fallback : typed;
  };
  TRY_ASSIGN(std::string typed,
             terminal::line_input(terminal, prompt,
                                  fallback.empty() ? "" : fmt::format(" [{}]", fallback), check));
  // The fallback is applied again here, so an empty line yields the offered text whether
  // line_input hands back the raw line or the checked text.
  return typed.empty() ? fallback : typed;
}

Result<std::uint16_t> prompt_u16(Terminal& terminal, std::string_view prompt,
                                 std::uint16_t offered) {
  return prompt_value(terminal, prompt, offered, std::to_string(offered), parse_u16);
}

Result<std::uint64_t> prompt_count(Terminal& terminal, std::string_view prompt,
                                   std::uint64_t offered) {
  return prompt_value(terminal, prompt, offered, std::to_string(offered), parse_count);
}

Result<Uuid> prompt_uuid(Terminal& terminal, std::string_view prompt, const Uuid& offered) {
  return prompt_value(terminal, prompt, offered, offered.to_string(), Uuid::parse);
}

Result<bool> prompt_bool(Terminal& terminal, std::string_view prompt, bool offered) {
  return prompt_value(terminal, prompt, offered, offered ? "true" : "false", parse_bool);
}

Result<bool> prompt_confirm(Terminal& terminal, std::string_view prompt, bool default_yes) {
  return terminal::confirm(terminal, prompt, default_yes);
}

Result<std::uint16_t> parse_u16(std::string_view text) { return parse_whole<std::uint16_t>(text); }

Result<std::uint64_t> parse_count(std::string_view text) {
  return parse_whole<std::uint64_t>(text);
}

// Case-sensitive exact match: "True", "1" or "yes" are refused.
Result<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return Error("provided string was not `true` or `false`");
}

}  // namespace tessaly::cli::wizard
